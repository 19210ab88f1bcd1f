#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/RecordQuery.h"

// What a view asks for: the page after `after` (the first when none) in `query`'s order, among
// the records written up to `lastId`. The generation tells an answer to what is still wanted
// from one to a query the view has left.
struct PageRequest {
    unsigned generation = 0;
    RecordQuery query;
    std::optional<RecordRow> after;
    int64_t lastId = 0;
    size_t count = 0;
};

struct PageAnswer {
    unsigned generation = 0;
    bool read = false;
    std::vector<RecordRow> rows;
    std::string problem;  // when not read
};

// Reads pages of a records file on a thread of its own, so that a window never waits for a
// read of the whole file (a text searched for that few records hold, a sort by a column
// without an index). Only the latest request is wanted: a newer one drops the one waiting and
// stops the one being read.
class RecordPager {
  public:
    // `answer` is called on the pager's thread, for each request read to its end.
    RecordPager(std::string path, std::function<void(PageAnswer)> answer);
    ~RecordPager();
    RecordPager(const RecordPager&) = delete;
    RecordPager& operator=(const RecordPager&) = delete;

    void Ask(PageRequest request);

  private:
    void Run();

    const std::string path_;
    const std::function<void(PageAnswer)> answer_;
    std::mutex mutex_;
    std::condition_variable asked_;
    std::optional<PageRequest> next_;
    unsigned wanted_ = 0;  // the generation of the latest request
    bool ending_ = false;
    std::thread thread_;
};
