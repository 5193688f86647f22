/*
 * Keeps a page's cells in one flat array, row after row, and their texts in append-only blocks
 * that the cells view. Texts enter through keep(), which calls add_block() when the newest block
 * has too little room. Either reset drops the blocks, so views taken earlier end there.
 */
#include "query/page_rows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dravo {

namespace {

// Texts of a page of 250 rows fit the first block or two; later blocks
// double, so that a page of long texts takes few.
constexpr size_t kFirstBlock = 16 << 10;
constexpr size_t kLargestBlock = 1 << 20;

}  // namespace

PageRows::PageRows(const PageRows& other) : cells_(other.cells_), width_(other.width_), count_(other.count_) {
  // The copied cells still view the other page's blocks, so each text is kept again here.
  for (PageCell& cell : cells_) {
    cell.display = keep(cell.display);
    if (cell.stored) cell.stored = keep(*cell.stored);
  }
}

PageRows::PageRows(PageRows&& other) noexcept
    : cells_(std::move(other.cells_)),
      width_(std::exchange(other.width_, 0)),
      count_(std::exchange(other.count_, 0)),
      blocks_(std::move(other.blocks_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)) {
  other.cells_.clear();
  other.blocks_.clear();
}

PageRows& PageRows::operator=(PageRows&& other) noexcept {
  if (this != &other) {
    cells_ = std::move(other.cells_);
    other.cells_.clear();
    width_ = std::exchange(other.width_, 0);
    count_ = std::exchange(other.count_, 0);
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    // Left behind, this pointer would let the source's next keep() write into blocks this page now
    // owns.
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
  }
  return *this;
}

PageRows& PageRows::operator=(const PageRows& other) {
  // The copy is finished before the move, so a failed allocation leaves this page unchanged.
  if (this != &other) *this = PageRows(other);
  return *this;
}

void PageRows::reset(size_t width, size_t rows) {
  cells_.assign(width * rows, PageCell{});
  width_ = width;
  count_ = rows;
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
}

void PageRows::reset_unwritten(size_t width, size_t rows) {
  cells_.clear();
  cells_.resize(width * rows);
  width_ = width;
  count_ = rows;
  blocks_.clear();
  free_ = nullptr;
  left_ = 0;
}

void PageRows::add_block(size_t at_least) {
  // Sizes run 16 KiB, 32 KiB and so on to 512 KiB for the sixth block, then stay at 1 MiB; a
  // longer text gets a block of its own size.
  const size_t grown = blocks_.size() >= 6 ? kLargestBlock : kFirstBlock << blocks_.size();
  const size_t size = std::max(grown, at_least);
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  free_ = blocks_.back().get();
  left_ = size;
}

void PageRows::set(PageCell& cell, const CellValue& value) {
  cell.kind = value.kind;
  cell.display = keep(value.display);
  cell.numeric = value.numeric;
  cell.stored.reset();
  if (value.stored) cell.stored = keep(*value.stored);
}

void PageRows::push_back(std::initializer_list<CellValue> row) {
  if (count_ == 0) width_ = row.size();
  // The explicit PageCell{} writes nulls, which a short row's remaining cells keep.
  cells_.resize(cells_.size() + width_, PageCell{});
  ++count_;
  PageCell* cells = cells_.data() + (count_ - 1) * width_;
  for (size_t i = 0; i < width_ && i < row.size(); ++i) set(cells[i], row.begin()[i]);
}

}  // namespace dravo
