#pragma once
// The control's stored pages (its TIFF list and its PDF document's pages)
// follow one position rule: 1 puts a page first, p from 2 to Count + 1 makes
// it the p-th page, 0 or anything larger (a negative value too, taken
// unsigned) appends it.
#include <cstdint>
#include <memory>
#include <vector>

template <class Page>
class TPositionedPages {
public:
    void Insert(std::unique_ptr<Page> page, uint32_t position)
    {
        const uint32_t count = uint32_t(pages_.size());
        const size_t at = (position == 0 || position > count + 1) ? count : position - 1;
        pages_.insert(pages_.begin() + std::ptrdiff_t(at), std::move(page));
    }
    // The page at a 1-based position, or nullptr.
    Page* Get(uint32_t position) const
    {
        return position >= 1 && position <= pages_.size() ? pages_[position - 1].get() : nullptr;
    }
    void Clear() { pages_.clear(); }
    int32_t Count() const { return int32_t(pages_.size()); }

private:
    std::vector<std::unique_ptr<Page>> pages_;
};
