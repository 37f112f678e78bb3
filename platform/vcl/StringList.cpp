/*
 * Keeps text lines in a vector and searches, sorts and edits them, reading lines with an equals
 * sign as name and value. Lines and names are compared through Compare, so the case setting
 * governs order, lookup and duplicates alike. While the list is sorted, Find's binary search gives
 * both lookups and insert positions and relies on the lines being in Compare's order. Edits at a
 * chosen index are therefore refused then, and Add picks the place itself.
 */
#include "platform/vcl/StringList.h"

#include <algorithm>
#include <cctype>

size_t TStringList::Checked(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return size_t(index);
}

int TStringList::Compare(const std::string& a, const std::string& b) const
{
    if (caseSensitive_)
        return a.compare(b);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Case is folded one byte at a time by the C locale; the cast is needed because tolower is
        // undefined for negative char values.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    // When one text begins with the other, the shorter sorts first: "ab" comes before "ABC".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool TStringList::Find(const std::string& line, int& index) const
{
    auto at = std::lower_bound(lines_.begin(), lines_.end(), line,
                               [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
    // The index is set even when the line is absent, as the place to insert it; among equal lines
    // it is the first.
    index = int(at - lines_.begin());
    return at != lines_.end() && Compare(*at, line) == 0;
}

void TStringList::Sort()
{
    // The stable sort keeps lines that compare equal, such as "A" and "a" without case, in the
    // order they had.
    std::stable_sort(lines_.begin(), lines_.end(),
                     [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}

void TStringList::SetStrings(int index, const std::string& line)
{
    if (sorted_)
        throw EStringListError("Operation not allowed on sorted list");
    lines_[Checked(index)] = line;
}

int TStringList::Add(const std::string& line)
{
    if (!sorted_) {
        lines_.push_back(line);
        return Count() - 1;
    }
    // A duplicate that is accepted falls through to the insert and lands in front of its equals.
    int index = 0;
    if (Find(line, index)) {
        if (duplicates_ == TDuplicates::dupIgnore)
            return index;
        if (duplicates_ == TDuplicates::dupError)
            throw EStringListError("String list does not allow duplicates");
    }
    lines_.insert(lines_.begin() + index, line);
    return index;
}

void TStringList::Insert(int index, const std::string& line)
{
    if (sorted_)
        throw EStringListError("Operation not allowed on sorted list");
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    lines_.insert(lines_.begin() + index, line);
}

void TStringList::Delete(int index)
{
    lines_.erase(lines_.begin() + long(Checked(index)));
}

int TStringList::IndexOf(const std::string& line) const
{
    if (sorted_) {
        int index = 0;
        return Find(line, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(lines_[size_t(i)], line) == 0)
            return i;
    return -1;
}

std::string TStringList::Names(int index) const
{
    // The name ends at the first equals sign, so "a=b=c" has the name "a" and the value "b=c". A
    // line without one has neither.
    const std::string& line = (*this)[index];
    const size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

std::string TStringList::ValueFromIndex(int index) const
{
    const std::string& line = (*this)[index];
    const size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

int TStringList::IndexOfName(const std::string& name) const
{
    // The scan is linear in a sorted list too, and lines without an equals sign are passed over.
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = lines_[size_t(i)];
        const size_t equals = line.find('=');
        if (equals != std::string::npos && Compare(line.substr(0, equals), name) == 0)
            return i;
    }
    return -1;
}

std::string TStringList::Values(const std::string& name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValue(const std::string& name, const std::string& value)
{
    const int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
    } else if (index < 0)
        Add(name + "=" + value);
    else if (sorted_) {
        // The changed line may belong elsewhere in the order, so it is taken out and added again.
        Delete(index);
        Add(name + "=" + value);
    } else
        lines_[size_t(index)] = name + "=" + value;
}

std::string TStringList::Text() const
{
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    return text;
}

void TStringList::SetText(const std::string& text)
{
    Clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        // Lines go through Add, so a sorted list orders them and applies its duplicate rule.
        Add(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        // A CR LF pair counts as one break: "a\r\nb\n" gives "a" and "b", and the final break adds
        // no empty line.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
}

void TStringList::SetCaseSensitive(bool value)
{
    caseSensitive_ = value;
    // The new rule can change the order, which Find depends on.
    if (sorted_)
        Sort();
}

void TStringList::SetSorted(bool value)
{
    if (value && !sorted_)
        Sort();
    sorted_ = value;
}
