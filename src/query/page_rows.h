#pragma once
// The rows of one page of a result, as the grid gets them.

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/copy.h"
#include "base/zeroed_memory.h"
#include "qvd/cell_value.h"

namespace dravo {

// One cell of a page, as CellValue has it. Its texts view the page's own
// storage: a page of thousands of cells then makes no allocation per cell.
struct PageCell {
  CellKind kind = CellKind::kNull;
  std::string_view display;
  std::optional<double> numeric;
  std::optional<std::string_view> stored;
};

// A page's rows, every row as wide as the first, in one block of cells
// with their texts in a few blocks beside it. Rows read as spans of their
// cells; the texts stay valid for as long as the page, moved or not.
class PageRows {
 public:
  using Row = std::span<const PageCell>;

  class const_iterator {
   public:
    const_iterator(const PageRows* rows, size_t at) : rows_(rows), at_(at) {}
    Row operator*() const { return (*rows_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const PageRows* rows_;
    size_t at_;
  };

  PageRows() = default;
  // The texts move with their blocks; what is moved from is left empty.
  PageRows(PageRows&& other) noexcept;
  PageRows& operator=(PageRows&& other) noexcept;
  // A copy keeps texts of its own.
  PageRows(const PageRows& other);
  PageRows& operator=(const PageRows& other);

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t width() const { return width_; }
  Row operator[](size_t row) const { return Row(cells_).subspan(row * width_, width_); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }

  // Starts over with `rows` rows of `width` null cells.
  void reset(size_t width, size_t rows);
  // The same with cells left unwritten, for a caller that writes every
  // one of them before the page is read: a page is written once, not twice.
  void reset_unwritten(size_t width, size_t rows);
  void clear() { reset(width_, 0); }
  // Every cell, row after row, for filling in place.
  std::span<PageCell> cells() { return cells_; }
  // Makes `cell` the page's copy of `value`.
  void set(PageCell& cell, const CellValue& value);
  // A row given whole; the first row of an empty page sets the width, and
  // a later row is cut or filled with nulls to it.
  void push_back(std::initializer_list<CellValue> row);
  // The page's copy of `text`, for its cells.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* at = room(text.size());
    copy_bytes(at, text.data(), text.size());
    return kept(at, text.size());
  }
  // At least `size` bytes where a text can be written in place; kept()
  // then takes the `used` bytes written there, and the rest stays free.
  char* room(size_t size) {
    if (size > left_) [[unlikely]] add_block(size);
    return free_;
  }
  std::string_view kept(char* at, size_t used) {
    free_ = at + used;
    left_ -= used;
    return {at, used};
  }

 private:
  void add_block(size_t at_least);

  // Cells added without a value are left as they are (see
  // reset_unwritten); every other way of adding one writes it.
  static_assert(std::is_trivially_copyable_v<PageCell> && std::is_trivially_destructible_v<PageCell>);

  std::vector<PageCell, UninitializedAllocator<PageCell>> cells_;
  size_t width_ = 0;
  size_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the newest block
  size_t left_ = 0;
};

}  // namespace dravo
