/*
 * Orders RecordRow values for a query. Compare ranks each sort key by kind, and ComesBefore breaks
 * ties by start and then by id.
 */
#include "records/RecordQuery.h"

#include <compare>

namespace {

int Rank(const RecordValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return 0;
    if (std::holds_alternative<std::string>(value)) return 2;
    return 1;
}

double Number(const RecordValue& value) {
    if (const auto* whole = std::get_if<int64_t>(&value)) return static_cast<double>(*whole);
    return std::get<double>(value);
}

std::weak_ordering Compare(const RecordValue& a, const RecordValue& b) {
    const int rankA = Rank(a);
    const int rankB = Rank(b);
    if (rankA != rankB) return rankA <=> rankB;
    // Two absent values are equal, left to the tie-breaks.
    if (rankA == 0) return std::weak_ordering::equivalent;
    if (rankA == 2) return std::get<std::string>(a).compare(std::get<std::string>(b)) <=> 0;
    // Two whole numbers compare exactly; a mix is compared as doubles, so 3 comes after 2.5.
    if (std::holds_alternative<int64_t>(a) && std::holds_alternative<int64_t>(b))
        return std::get<int64_t>(a) <=> std::get<int64_t>(b);
    const double x = Number(a);
    const double y = Number(b);
    return x < y   ? std::weak_ordering::less
           : y < x ? std::weak_ordering::greater
                   : std::weak_ordering::equivalent;
}

}  // namespace

bool ComesBefore(const RecordQuery& query, const RecordRow& a, const RecordRow& b) {
    std::weak_ordering order = Compare(a.key, b.key);
    if (order == 0) order = a.record.started.compare(b.record.started) <=> 0;
    if (order == 0) order = a.id <=> b.id;
    // Descending flips the whole order, tie-breaks included, so among equal keys the latest start
    // comes first.
    return query.descending ? order > 0 : order < 0;
}
