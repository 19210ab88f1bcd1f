// The records file: what it keeps, how it reads back, what it refuses, and several programs
// writing to it at once.
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>

#include "gtest/gtest.h"
#include "records/RecordPager.h"
#include "records/RecordReader.h"
#include "tests/RecordSupport.h"
#include "tests/image/ImageFiles.h"

namespace {

// Builds a completely filled successful download, so every column is written and read back.
// Finished is derived from started: "2024-05-02T08:00:00.000Z" keeps its first 17 characters,
// "2024-05-02T08:00:", and gains "59.999Z", giving "2024-05-02T08:00:59.999Z", the finish the CSV
// test expects.
ReceiverRecord Loaded(const std::string& started, const std::string& port) {
    ReceiverRecord record;
    record.started = started;
    record.finished = started.substr(0, 17) + "59.999Z";
    record.host = "bench-3";
    record.port = port;
    record.device = "/dev/ttyUSB0";
    record.mode = "download";
    record.image = "/srv/images/release 7.bin";
    record.imageSize = 189056;
    record.imageCrc = "4BEE339C";
    record.upgradeType = "allcode";
    record.result = "loaded";
    record.bytesSent = 124110;
    record.bytesReceived = 761;
    record.seconds = 17.437;
    record.flashType = 5;
    record.flashSize = 0x200000;
    record.bootVersion = "DEMO-1.0";
    record.slaveDamaged = 0;
    record.blocks = "0x424F4F54 DEMO-1.0; 0x21DE0001 DEMO-1.0";
    record.verified = "yes";
    return record;
}

// A Loaded record turned into a failure at the burn stage; verified is emptied, so a failed load
// carries no verification answer.
ReceiverRecord Failed(const std::string& started, const std::string& port) {
    ReceiverRecord record = Loaded(started, port);
    record.result = "failed";
    record.stage = "burn";
    record.message = "Burn Flash error, error address:0A1B2C";
    record.kind = "refused";
    record.verified = "";
    return record;
}

// A dump: no image, and a receiver that never described itself.
ReceiverRecord Dumped(const std::string& started, const std::string& port) {
    // Only the fields a dump fills are set; the rest keep their defaults, which the JSON test
    // shows as null, except bytes_sent, which comes out as 0.
    ReceiverRecord record;
    record.started = started;
    record.finished = started;
    record.host = "bench-3";
    record.port = port;
    record.mode = "upload";
    record.output = "/tmp/flash.bin";
    record.result = "dumped";
    record.bytesReceived = 2097152;
    record.seconds = 190.5;
    return record;
}

// Each test gets its own ImageDir and a records path inside it.
class RecordStoreTest : public ::testing::Test {
  protected:
    ImageDir files;
    // Initialized after files because members are built in declaration order; placed above files,
    // it would call Path on an object not yet built.
    std::string path = files.Path("records.sqlite");
};

TEST_F(RecordStoreTest, KeepsEveryFieldAndReadsThemBackOldestFirst) {
    // Written out of start order: by start they go 1 (May 1), 2 (May 2, 07:59:59.999), 0 (May 2,
    // 08:00). That is the {1, 2, 0} expected of the unfiltered read.
    const std::vector<ReceiverRecord> written = {
        Loaded("2024-05-02T08:00:00.000Z", "COM1"),
        Dumped("2024-05-01T09:30:00.250Z", "COM2"),
        Failed("2024-05-02T07:59:59.999Z", "COM2"),
    };
    {
        // The store lives in this block so it is closed before the file is inspected through plain
        // SQLite below.
        RecordStore store(path);
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        for (const ReceiverRecord& record : written)
            EXPECT_EQ(store.Write(record), "");
    }
    // The journal mode is kept in the file, so the WAL mode the store set is still reported by a
    // fresh connection.
    EXPECT_EQ(SqliteAnswer(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(SqliteAnswer(path, "PRAGMA user_version"), std::to_string(kRecordsSchemaVersion));
    // Only the dump has an output; the other two left it empty, and an empty field is stored as
    // NULL.
    EXPECT_EQ(SqliteAnswer(path, "SELECT count(*) FROM receivers WHERE output IS NULL"), "2")
        << "a field that does not apply is NULL";

    // The filter fields are since, port and result. A since of "2024-05-02T08:00" drops record 2,
    // which started a millisecond before. A port of "/dev/ttyUSB0" matches records whose device is
    // that, since none has it as its port. Several fields together must all match.
    struct Case {
        RecordFilter filter;
        std::vector<size_t> expected;  // indices into `written`, in the order read
    } cases[] = {
        {{}, {1, 2, 0}},
        {{"2024-05-02", "", ""}, {2, 0}},
        {{"2024-05-02T08:00", "", ""}, {0}},
        {{"", "COM2", ""}, {1, 2}},
        {{"", "/dev/ttyUSB0", ""}, {2, 0}},
        {{"", "", "failed"}, {2}},
        {{"2024-05-01", "COM2", "dumped"}, {1}},
        {{"2024-06-01", "", ""}, {}},
    };
    for (const Case& c : cases) {
        // Names the filter in any failure, so a failing case can be told apart from the other
        // seven.
        SCOPED_TRACE(c.filter.since + "|" + c.filter.port + "|" + c.filter.result);
        std::vector<ReceiverRecord> read;
        std::string problem;
        ASSERT_TRUE(RecordStore::Read(path, c.filter, read, problem)) << problem;
        // Sizes are asserted first, so indexing expected below never runs past its end.
        ASSERT_EQ(read.size(), c.expected.size());
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i], written[c.expected[i]]) << i;
    }
}

TEST_F(RecordStoreTest, CsvAndJsonLinesQuoteWhatNeedsIt) {
    // The header fixes the column order that CsvLine must follow field for field.
    EXPECT_EQ(CsvHeader(),
              "started,finished,host,port,device,mode,image,image_size,image_crc,upgrade_type,"
              "output,result,stage,message,bytes_sent,bytes_received,seconds,flash_type,"
              "flash_size,boot_version,slave_damaged,blocks,kind,verified\n");
    ReceiverRecord record = Failed("2024-05-02T08:00:00.000Z", "COM1");
    record.message = "Block list not match, \"upgrade all\"\nAre you sure?";
    record.stage = "verify";
    record.kind = "mismatch";
    record.verified = "no";
    // The message holds a comma, quotes and a line break, so it is wrapped in quotes with each
    // inner quote doubled. The empty output shows as nothing between two commas, and numbers are
    // written bare.
    EXPECT_EQ(CsvLine(record),
              "2024-05-02T08:00:00.000Z,2024-05-02T08:00:59.999Z,bench-3,COM1,/dev/ttyUSB0,"
              "download,/srv/images/release 7.bin,189056,4BEE339C,allcode,,failed,verify,"
              "\"Block list not match, \"\"upgrade all\"\"\nAre you sure?\",124110,761,17.437,5,"
              "2097152,DEMO-1.0,0,0x424F4F54 DEMO-1.0; 0x21DE0001 DEMO-1.0,mismatch,no\n");
    // A port with a backslash and a tab exercises JSON escaping; in the expected text both come
    // out as two-character escapes.
    const std::string json = JsonLine(Dumped("2024-05-01T09:30:00.250Z", "C:\\COM2\t"));
    // Fields a dump does not fill come out as null, bytes_sent as 0, and seconds with three
    // decimals: 190.5 is written 190.500.
    EXPECT_EQ(json,
              "{\"started\":\"2024-05-01T09:30:00.250Z\",\"finished\":\"2024-05-01T09:30:00.250Z\","
              "\"host\":\"bench-3\",\"port\":\"C:\\\\COM2\\t\",\"device\":null,\"mode\":\"upload\","
              "\"image\":null,\"image_size\":null,\"image_crc\":null,\"upgrade_type\":null,"
              "\"output\":\"/tmp/flash.bin\",\"result\":\"dumped\",\"stage\":null,\"message\":null,"
              "\"bytes_sent\":0,\"bytes_received\":2097152,\"seconds\":190.500,\"flash_type\":null,"
              "\"flash_size\":null,\"boot_version\":null,\"slave_damaged\":null,\"blocks\":null,"
              "\"kind\":null,\"verified\":null}\n");
}

// A file the version-1 keyupgrade wrote (a receiver loaded, one interrupted at the port test
// and one whose flash type it did not know, all on the simulator), and the same file as
// version 2 left it: each is read as it is, and the first record written brings it up to date
// in place.
TEST_F(RecordStoreTest, OlderFilesAreReadAsTheyAreAndBroughtUpToDateByTheNextRecord) {
    // Runs once on the version-1 file and once on the same file after version 2's step.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const std::string older = files.Path("version" + std::to_string(version) + ".sqlite");
        // Each pass copies the fixture to its own name, so the first pass's upgrade does not carry
        // into the second.
        std::filesystem::copy_file(KEYUPGRADE_VERSION1_RECORDS, older);
        if (version == 2) {
            // Version 2's step, as the keyupgrade of that version took it.
            SqliteAnswer(older, "ALTER TABLE receivers ADD COLUMN kind TEXT");
            // The version is set by hand because adding a column does not change user_version.
            SqliteAnswer(older, "PRAGMA user_version = 2");
        }
        std::vector<ReceiverRecord> before;
        std::string problem;
        // Read works on the older layout as it is: columns the file lacks read as empty.
        ASSERT_TRUE(RecordStore::Read(older, {}, before, problem)) << problem;
        ASSERT_EQ(before.size(), 3u);
        const char* const results[] = {"loaded", "cancelled", "failed"};
        const char* const stages[] = {"", "port test", "receiver information"};
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i].result, results[i]) << i;
            EXPECT_EQ(before[i].stage, stages[i]) << i;
            EXPECT_EQ(before[i].kind, "") << i;
            EXPECT_EQ(before[i].verified, "") << i;
        }
        EXPECT_EQ(before[0].bytesSent, 124110);
        // A read must not upgrade: the version stays at 1 or 2.
        EXPECT_EQ(SqliteAnswer(older, "PRAGMA user_version"), std::to_string(version))
            << "reading changes nothing";

        RecordStore store(older);
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        ReceiverRecord added = Failed("2024-05-02T08:00:00.000Z", "COM1");
        added.stage = "verify";
        added.kind = "mismatch";
        added.verified = "no";
        EXPECT_EQ(store.Write(added), "");
        // Opening the store and writing one record brings the file to version 3 in place.
        EXPECT_EQ(SqliteAnswer(older, "PRAGMA user_version"), "3");
        // The three older rows get kind and verified as NULL; only the added row has them.
        EXPECT_EQ(SqliteAnswer(older, "SELECT count(*) FROM receivers WHERE kind IS NULL"), "3");
        EXPECT_EQ(SqliteAnswer(older, "SELECT count(*) FROM receivers WHERE verified IS NULL"),
                  "3");
        EXPECT_EQ(SqliteAnswer(older, "PRAGMA integrity_check"), "ok");

        std::vector<ReceiverRecord> after = AllRecords(older);
        ASSERT_EQ(after.size(), 4u);
        // The added record starts earlier than the three fixture records, so it is read first.
        EXPECT_EQ(after[0], added) << "the oldest start comes first";
        // The rest equal what was read before the upgrade, so the upgrade changed no existing row.
        EXPECT_EQ(std::vector(after.begin() + 1, after.end()), before);

        // A new file is laid out as version 1 and brought up the same way: one layout either
        // way.
        const std::string made = files.Path("new.sqlite");
        // In the second pass new.sqlite already exists from the first, and opening it again still
        // reports Ready.
        ASSERT_EQ(RecordStore(made).Open(), RecordStore::Status::Ready);
        const std::string layout = "SELECT group_concat(sql, ';') FROM sqlite_schema";
        // Comparing the stored CREATE statements of both files shows that an upgraded file and a
        // new one end with the same schema, text for text.
        EXPECT_EQ(SqliteAnswer(made, layout), SqliteAnswer(older, layout));
    }
}

// What comes from receivers and file names reaches spreadsheets and JSON parsers: a cell that
// a spreadsheet would run as a formula is shown as text, and JSON is always valid UTF-8.
TEST_F(RecordStoreTest, CellsThatLookLikeFormulasAndBytesThatAreNotUtf8AreMadeSafe) {
    // Each case gives a message, its CSV cell and its JSON value. A leading =, +, -, @ or tab gets
    // an apostrophe in front; an = further in, as in "a=b", does not. A leading carriage return
    // gets the apostrophe and, because the cell holds a CR, quotes as well. CSV passes bytes
    // through unchanged, while JSON puts one three-byte sequence in place of each byte that is not
    // valid UTF-8: two for the first bad case, three for the second.
    struct Case {
        std::string text, csv, json;
    } cases[] = {
        {"=HYPERLINK(1)", "'=HYPERLINK(1)", "\"=HYPERLINK(1)\""},
        {"+1", "'+1", "\"+1\""},
        {"-2+3", "'-2+3", "\"-2+3\""},
        {"@SUM(A1)", "'@SUM(A1)", "\"@SUM(A1)\""},
        {"\tx", "'\tx", "\"\\tx\""},
        {"\rx", "\"'\rx\"", "\"\\rx\""},
        {"a=b", "a=b", "\"a=b\""},
        {"caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xFF\xC3", "bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReceiverRecord record = Failed("2024-05-02T08:00:00.000Z", "COM1");
        record.message = c.text;
        const std::string csv = CsvLine(record);
        // In CSV order the message sits between stage "burn" and bytes_sent 124110, so searching
        // with both neighbours checks it as a whole cell.
        EXPECT_NE(csv.find(",burn," + c.csv + ",124110,"), std::string::npos) << csv;
        const std::string json = JsonLine(record);
        EXPECT_NE(json.find("\"message\":" + c.json + ","), std::string::npos) << json;
    }
}

// Another program holding the file makes a record wait: the operator hears of it after a second.
TEST_F(RecordStoreTest, ARecordWaitingForAnotherProgramSaysSo) {
    RecordStore store(path);
    ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
    // The notice is caught in a promise, so the test thread can wait for it with a deadline.
    std::promise<std::string> told;
    store.SetWaitingNotice([&told](const std::string& text) { told.set_value(text); });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // A second connection takes an exclusive lock, so the store's write has to wait.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    // The write runs on its own thread because it blocks until the lock is released.
    auto written = std::async(std::launch::async, [&] {
        return store.Write(Loaded("2024-05-02T08:00:00.000Z", "COM1"));
    });
    auto notice = told.get_future();
    // Five seconds bounds the wait, so a notice that never comes fails the test instead of hanging
    // it.
    ASSERT_EQ(notice.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The notice must not come before a second has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(notice.get(), "waiting for the records file... (another program holds " + path + ")");
    // Committing frees the file; only then can the blocked write finish, and get() below waits for
    // it.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(written.get(), "") << "the record is written once the file is free";
    EXPECT_EQ(AllRecords(path).size(), 1u);
}

// The reader pages through the records in any field's order, either way, as SQLite orders them
// (a field that does not apply first going up): a page at a time, the rows come as they do
// all at once, each once, in the order ComesBefore tells.
TEST_F(RecordStoreTest, PagesFollowEveryFieldsOrderAndTheFilters) {
    // Six records. Written to a new file, they take ids 1 to 6 in this vector's order; the checks
    // below index written by id minus one.
    const std::vector<ReceiverRecord> written = SampleRecords();
    {
        RecordStore store(path);
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        for (const ReceiverRecord& record : written)
            ASSERT_EQ(store.Write(record), "");
    }
    // The store creates exactly these four indexes, by name.
    EXPECT_EQ(SqliteAnswer(path,
                           "SELECT group_concat(name, ' ') FROM (SELECT name FROM "
                           "sqlite_schema WHERE type = 'index' ORDER BY name)"),
              "receivers_by_device receivers_by_port receivers_by_result receivers_by_start")
        << "what the window sorts and filters by";
    RecordReader reader(path);
    std::string problem;
    ASSERT_TRUE(reader.Open(RecordReader::Check::Whole, problem)) << problem;
    int64_t last = 0;
    // Six records in a new file, so the last id is 6.
    ASSERT_TRUE(reader.LastId(last, problem)) << problem;
    EXPECT_EQ(last, static_cast<int64_t>(written.size()));
    // Reads up to 100 rows, far more than the six, bounded by last, so one call returns every
    // matching row.
    const auto all = [&](const RecordQuery& query) {
        std::vector<RecordRow> rows;
        EXPECT_TRUE(reader.Page(query, nullptr, last, 100, rows, problem)) << problem;
        return rows;
    };
    for (size_t field = 0; field < kRecordFieldCount; ++field) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(std::string(kRecordFields[field].name) + (descending ? " down" : " up"));
            RecordQuery query;
            query.sortField = field;
            query.descending = descending;
            const std::vector<RecordRow> whole = all(query);
            ASSERT_EQ(whole.size(), written.size());
            // ComesBefore is the reference order, and the single read must agree with it.
            EXPECT_TRUE(std::is_sorted(
                whole.begin(), whole.end(),
                [&](const RecordRow& a, const RecordRow& b) { return ComesBefore(query, a, b); }));
            std::vector<RecordRow> paged;
            std::vector<RecordRow> page;
            // Two rows at a time, each call passing the last row read as the cursor, with none for
            // the first page. Six rows come as pages of 2, 2, 2 and then 0, and the short page
            // ends the loop.
            do {
                ASSERT_TRUE(reader.Page(query, paged.empty() ? nullptr : &paged.back(), last, 2,
                                        page, problem))
                    << problem;
                paged.insert(paged.end(), page.begin(), page.end());
            } while (page.size() == 2);
            ASSERT_EQ(paged.size(), whole.size());
            for (size_t i = 0; i < paged.size(); ++i) {
                // The same ids in the same order as the single read, so no row is skipped or
                // repeated across page boundaries.
                EXPECT_EQ(paged[i].id, whole[i].id) << i;
                EXPECT_EQ(paged[i].record, written[static_cast<size_t>(paged[i].id - 1)]) << i;
            }
        }
    }

    struct Case {
        RecordQuery query;
        // The query fields are filter, until, text, sort field and descending. An until of
        // "2024-05-02" still keeps record 1, which started at 08:00 that day, so the whole day
        // counts. Text search ignores case ("ARE YOU" finds "Are you sure?") and takes % and _
        // literally, so "100%" and "_" find nothing. "ttyusb" finds the four records on a ttyUSB
        // device; 6 comes before 5 because they share a start and the tie goes to the higher id.
        std::vector<int64_t> ids;  // newest start first
    } cases[] = {
        {{{}, "2024-05-02", "", 0, true}, {1, 3, 2}},
        {{{"2024-05-02", "", ""}, "2024-05-02", "", 0, true}, {1, 3}},
        {{{}, "", "interrupt", 0, true}, {4}},
        {{{}, "", "ARE YOU", 0, true}, {5}},
        {{{}, "", "caf\xC3\xA9", 0, true}, {5}},
        {{{}, "", "100%", 0, true}, {}},
        {{{}, "", "_", 0, true}, {}},
        {{{}, "", "ttyusb", 0, true}, {6, 5, 4, 1}},
        {{{"", "COM2", "failed"}, "", "", 0, true}, {3}},
        {{{"", "/dev/ttyUSB0", ""}, "", "bench-4", 0, true}, {6}},
    };
    for (const Case& c : cases) {
        // Names the until, text and port of the case in any failure.
        SCOPED_TRACE(c.query.until + "|" + c.query.text + "|" + c.query.filter.port);
        std::vector<int64_t> ids;
        for (const RecordRow& row : all(c.query))
            ids.push_back(row.id);
        EXPECT_EQ(ids, c.ids);
    }

    // Records written after `last` come only when asked for, and with the filters.
    RecordQuery com1;
    // Among the first six records, 1 and 6 are on COM1.
    com1.filter.port = "COM1";
    std::vector<RecordRow> added;
    {
        RecordStore store(path);
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        // The store opened a file that is already up to date, so the reader sees no change.
        EXPECT_FALSE(reader.Changed()) << "opening it writes nothing";
        // These writes take ids 7 and 8; only 8, a copy of written[0], is on COM1.
        ASSERT_EQ(store.Write(written[1]), "");
        ASSERT_EQ(store.Write(written[0]), "");
    }
    EXPECT_TRUE(reader.Changed());
    // all() still stops at last, which is 6, so the new COM1 record is not in it.
    EXPECT_EQ(all(com1).size(), 2u) << "nothing after `last`";
    int64_t now = 0;
    ASSERT_TRUE(reader.LastId(now, problem));
    // Added returns the rows with ids above last, up to now, that pass the filter: only id 8.
    ASSERT_TRUE(reader.Added(com1, last, now, added, problem)) << problem;
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].id, now);
    EXPECT_EQ(added[0].record, written[0]);
}

// A window's pages are read on the pager's thread; only the latest request is wanted, and a read
// that is no longer wanted stops where it is.
TEST_F(RecordStoreTest, APagerAnswersTheLatestRequestAndALeftReadStops) {
    {
        RecordStore store(path);
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        for (const ReceiverRecord& record : SampleRecords())
            ASSERT_EQ(store.Write(record), "");
    }
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<PageAnswer> answers;
    // The callback runs on the pager's thread; answers are kept under the mutex and the waiting
    // test thread is woken.
    RecordPager pager(path, [&](PageAnswer answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
        answered.notify_all();
    });
    // Waits until the newest answer carries the given generation; an answer to an older request
    // does not end the wait.
    const auto answerFor = [&](unsigned generation) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] {
            return !answers.empty() && answers.back().generation == generation;
        }));
        // On timeout an empty answer is returned, so the checks that follow fail instead of
        // reading from an empty vector.
        return answers.empty() ? PageAnswer{} : answers.back();
    };
    // First request: newest first, ids up to 6, four rows.
    PageRequest request;
    request.generation = 1;
    request.query.descending = true;
    request.lastId = 6;
    request.count = 4;
    pager.Ask(request);
    const PageAnswer first = answerFor(1);
    ASSERT_TRUE(first.read) << first.problem;
    std::vector<int64_t> ids;
    for (const RecordRow& row : first.rows)
        ids.push_back(row.id);
    // Newest start first, with the tie going to the higher id; records 3 and 2 are left for a
    // later page.
    EXPECT_EQ(ids, (std::vector<int64_t>{6, 5, 4, 1}));
    // Generation 2 asks for the page after row 1; generation 3, asked right behind it, replaces it
    // with a new query from the start. Only the answer to 3 is waited for, and whether 2 was
    // answered is left open.
    request.generation = 2;
    request.after = first.rows.back();
    pager.Ask(request);
    request.generation = 3;
    request.query.filter.result = "failed";
    request.after.reset();
    pager.Ask(request);
    const PageAnswer third = answerFor(3);
    // Records 3 and 5 are the failed ones.
    EXPECT_EQ(third.rows.size(), 2u) << "the failures, the query of the latest request";

    // Enough records that a search for a text none holds reads for a while.
    SqliteAnswer(path,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                 "INSERT INTO receivers (started, finished, mode, result, bytes_sent, "
                 "bytes_received, seconds, message) SELECT '2024-01-01', '2024-01-01', "
                 "'download', 'loaded', 0, 0, 1, printf('%0200d', i) FROM n");
    bool abandon = false;
    RecordReader reader(path);
    // The reader calls this to ask whether to give up; here it is set between reads on this same
    // thread.
    reader.AbandonWhen([&] { return abandon; });
    std::string problem;
    ASSERT_TRUE(reader.Open(RecordReader::Check::Layout, problem)) << problem;
    RecordQuery search;
    search.text = "no such text";
    std::vector<RecordRow> rows;
    // With abandon already true, the read gives up and reports failure.
    abandon = true;
    EXPECT_FALSE(reader.Page(search, nullptr, 10000, 200, rows, problem));
    abandon = false;
    // lastId 10000 lies above every id (6 written plus 5000 inserted), so the whole table is
    // searched, and nothing matches.
    EXPECT_TRUE(reader.Page(search, nullptr, 10000, 200, rows, problem)) << problem;
    EXPECT_TRUE(rows.empty());
}

TEST(RecordTimes, SinceTakesADateOrATimeAndNothingElse) {
    struct Case {
        const char* given;
        const char* since;  // null: refused
    } cases[] = {
        {"2024-05-01", "2024-05-01"},
        {"2024-05-01T14:30", "2024-05-01T14:30"},
        {"2024-05-01 14:30:05", "2024-05-01T14:30:05"},
        {"2024-05-01T14:30:05.5Z", "2024-05-01T14:30:05.5"},
        {"2024-13-01", nullptr},
        {"2024-05-01T25:00", nullptr},
        {"2024-05-01T14:30:05.", nullptr},
        {"yesterday", nullptr},
        {"2024-5-1", nullptr},
    };
    for (const Case& c : cases) {
        // A space between date and time becomes T, a trailing Z is dropped and a fraction is kept.
        // Month 13, hour 25, a dot with no digits after it, words and unpadded fields are refused.
        auto since = SinceTime(c.given);
        if (c.since == nullptr) {
            EXPECT_FALSE(since) << c.given;
        } else {
            // value_or gives a readable failure when a valid input was refused.
            EXPECT_EQ(since.value_or("(refused)"), c.since) << c.given;
        }
    }
    // The 250 milliseconds of the time point come out as the .250 fraction, followed by Z.
    EXPECT_EQ(
        FormatUtc(std::chrono::system_clock::time_point(std::chrono::milliseconds(1714552200250))),
        "2024-05-01T08:30:00.250Z");
}

TEST_F(RecordStoreTest, RefusesFilesThatAreNotItsOwnAndLeavesThemAlone) {
    for (const RefusedFile& file : RefusedFiles()) {
        SCOPED_TRACE(file.what);
        // Each maker starts with no file at path.
        std::filesystem::remove(path);
        file.make(path);
        // A byte snapshot, to show afterwards that the file was not changed at all.
        const std::string before = FileText(path);
        RecordStore store(path);
        EXPECT_EQ(store.Open(), RecordStore::Status::Refused);
        // The problem names the path of the refused file.
        EXPECT_NE(store.Problem().find(path), std::string::npos) << store.Problem();
        // Writing to a refused store returns a warning instead of writing.
        EXPECT_NE(store.Write(Loaded("2024-05-02T08:00:00.000Z", "COM1")), "");
        std::vector<ReceiverRecord> read;
        std::string problem;
        // Read refuses the same files, and its problem also names the path.
        EXPECT_FALSE(RecordStore::Read(path, {}, read, problem));
        EXPECT_NE(problem.find(path), std::string::npos) << problem;
        EXPECT_EQ(FileText(path), before) << "the file is never touched";
    }
}

TEST_F(RecordStoreTest, ARecordThatCannotBeWrittenIsAWarningEachTime) {
    // A folder that is a file: no user, not even root, can make the records file there.
    files.Write("folder", std::vector<uint8_t>{1, 2, 3});
    const std::string unwritable = files.Path("folder") + "/records.sqlite";
    RecordStore store(unwritable);
    // A path that cannot be created is Unwritable, a different status from Refused.
    EXPECT_EQ(store.Open(), RecordStore::Status::Unwritable);
    // Twice, to show that every write warns, not only the first.
    for (int i = 0; i < 2; ++i) {
        const std::string warning = store.Write(Loaded("2024-05-02T08:00:00.000Z", "COM1"));
        EXPECT_NE(warning.find("could not be written"), std::string::npos) << warning;
        EXPECT_NE(warning.find(unwritable), std::string::npos) << warning;
    }
    std::vector<ReceiverRecord> read;
    std::string problem;
    // A missing file reads successfully as holding no records.
    EXPECT_TRUE(RecordStore::Read(files.Path("none.sqlite"), {}, read, problem))
        << "a file not made yet holds no records";
    EXPECT_TRUE(read.empty());
}

// Four programs start on a new file at once, as four benches sharing one file do on the first
// day, then write as fast as they can; a few rounds, as the start is where they meet.
TEST_F(RecordStoreTest, FourProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kEach = 25;
    // Each round uses a new file, so the four writers meet again at its creation.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string shared = files.Path("shared-" + std::to_string(round) + ".sqlite");
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            pid_t pid = fork();
            // Only the child sees 0 from fork; it opens its own store and writes.
            if (pid == 0) {
                RecordStore store(shared);
                std::string problem;
                if (store.Open() != RecordStore::Status::Ready) problem = store.Problem();
                // The loop stops at the first problem.
                for (int i = 0; i < kEach && problem.empty(); ++i) {
                    ReceiverRecord record =
                        Loaded("2024-05-02T08:00:00.000Z", "COM" + std::to_string(w));
                    // The port COM<w> and bytesSent i together mark each record, so the parent can
                    // tell which ones are missing.
                    record.bytesSent = i;
                    problem = store.Write(record);
                }
                if (!problem.empty()) std::fprintf(stderr, "writer %d: %s\n", w, problem.c_str());
                // _exit ends the child without running the exit handlers it inherited from the
                // parent; the status tells the parent whether all 25 writes succeeded.
                _exit(problem.empty() ? 0 : 1);
            }
            writers.push_back(pid);
        }
        for (pid_t pid : writers) {
            int status = 0;
            // Waits for each child; a crash or a nonzero exit fails the round.
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        auto read = AllRecords(shared);
        // 4 writers × 25 writes = 100 records.
        ASSERT_EQ(read.size(), static_cast<size_t>(kWriters * kEach));
        for (int w = 0; w < kWriters; ++w) {
            // Marks the bytesSent values seen on this writer's port; all 25 must be present.
            std::vector<bool> seen(kEach, false);
            for (const ReceiverRecord& record : read) {
                if (record.port == "COM" + std::to_string(w)) seen[record.bytesSent] = true;
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kEach) << "writer " << w;
        }
        EXPECT_EQ(SqliteAnswer(shared, "PRAGMA integrity_check"), "ok");
    }
}

}  // namespace
