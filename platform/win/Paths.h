#pragma once
// Paths and the temporary directory as the program sees them on this
// platform: '/' separators, UTF-8 texts, TEMP before TMPDIR before /tmp.
#include <string>

// Joins two path parts with exactly one '/' between them.
std::string JoinPath(const std::string& base, const std::string& name);

// The class library's Trim: drops every character up to and including the
// space from both ends (blanks and control characters).
std::string TrimBlanks(const std::string& text);

// TEMP trimmed; when empty, TMPDIR trimmed; when empty, "/tmp".
std::string TempDirectory();

// The TEMP variable exactly as set (empty when unset), blanks kept.
std::string TempEnvironmentValue();

// The user's home folder (HOME, else the password database, else "/").
std::string HomeDirectory();

// Creates base/relative level by level, each new level with mode 0700.
// Every level below base must end up a real folder (no symbolic link)
// owned by this user, so a folder planted by someone else is refused.
// Returns false on refusal or failure; error (when given) says why.
bool CreatePrivateFolders(const std::string& base, const std::string& relative,
                          std::string* error = nullptr);
