#pragma once
// The class library's list of text lines with name=value access, optional
// sorting and duplicate handling.
#include <string>
#include <vector>

#include "platform/win/Exception.h"

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    int Count() const { return int(lines_.size()); }
    const std::string& operator[](int index) const { return lines_.at(Checked(index)); }
    const std::string& Strings(int index) const { return (*this)[index]; }
    void SetStrings(int index, const std::string& line);

    // Appends, or in a sorted list inserts in order; returns the index
    // (for an ignored duplicate, the index of the line already there).
    int Add(const std::string& line);
    void Insert(int index, const std::string& line);
    void Delete(int index);
    void Clear() { lines_.clear(); }
    void Assign(const TStringList& source) { lines_ = source.lines_; }

    int IndexOf(const std::string& line) const;
    // name=value lines: the part before the first "=", and after it.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    int IndexOfName(const std::string& name) const;
    // The value of the first line with that name, "" when there is none.
    std::string Values(const std::string& name) const;
    // Replaces the first line's value, appends a new line, or deletes the
    // line when the value is empty.
    void SetValue(const std::string& name, const std::string& value);

    // Lines joined by "\n" (each line ends with one); setting splits on CR, LF or CR LF.
    std::string Text() const;
    void SetText(const std::string& text);

    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value);
    bool Sorted() const { return sorted_; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates value) { duplicates_ = value; }

private:
    size_t Checked(int index) const;
    int Compare(const std::string& a, const std::string& b) const;
    // In a sorted list: whether the line is present, and where it goes.
    bool Find(const std::string& line, int& index) const;
    void Sort();

    std::vector<std::string> lines_;
    bool caseSensitive_ = false;
    bool sorted_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
};
