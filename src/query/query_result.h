#pragma once
// What the open document's rows are, as the last load chose them.

#include <cstdint>
#include <variant>
#include <vector>

namespace dravo {

struct QueryResult {
  // Nothing chosen yet: a freshly opened document.
  struct NotConfigured {
    friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
  };
  // The first `count` records of the file, in file order.
  struct LeadingRows {
    uint64_t count = 0;
    friend bool operator==(const LeadingRows&, const LeadingRows&) = default;
  };
  // Ascending record numbers without repetitions.
  struct MatchingRecords {
    std::vector<uint64_t> records;
    friend bool operator==(const MatchingRecords&, const MatchingRecords&) = default;
  };

  std::variant<NotConfigured, LeadingRows, MatchingRecords> state;

  friend bool operator==(const QueryResult&, const QueryResult&) = default;
};

}  // namespace dravo
