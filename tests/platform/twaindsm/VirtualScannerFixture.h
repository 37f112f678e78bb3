#pragma once
// Test set-up for the data source manager and the virtual scanner: a private
// sources folder holding copies of the virtual scanner, each with its own
// script and triplet log, and the manager pointed at it.
#include "platform/twaindsm/TwainRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class VirtualScannerFolder {
public:
    VirtualScannerFolder() {
        char pattern[] = "/tmp/vscan-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directory(Sources());
        setenv("LEAFMINT_TWAIN_SOURCES", Sources().c_str(), 1);
        setenv("LEAFMINT_TWAIN_DSM", TWAIN_MANAGER_PATH, 1);
        unsetenv("LEAFMINT_VSCAN_SCRIPT");
        unsetenv("LEAFMINT_VSCAN_LOG");
        unsetenv("LEAFMINT_VSCAN_PAGES");
        unsetenv("LEAFMINT_TWAIN_CHOOSE");
    }
    ~VirtualScannerFolder() {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    VirtualScannerFolder(const VirtualScannerFolder&) = delete;
    VirtualScannerFolder& operator=(const VirtualScannerFolder&) = delete;

    // Installs a copy of the virtual scanner as <file>.ds with the script;
    // its log is <file>.log in the test folder.
    void AddSource(const std::string& file, const std::string& script) {
        std::filesystem::copy_file(VIRTUAL_SCANNER_PATH, Sources() / (file + ".ds"));
        std::ofstream(Sources() / (file + ".script")) << "log = " << LogPath(file).string() << "\n" << script;
    }

    void SetScript(const std::string& file, const std::string& script) {
        std::ofstream(Sources() / (file + ".script")) << "log = " << LogPath(file).string() << "\n" << script;
    }

    std::vector<std::string> Log(const std::string& file) const {
        std::ifstream in(LogPath(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The log lines that contain every one of the words.
    std::vector<std::string> LogWith(const std::string& file, const std::vector<std::string>& words) const {
        std::vector<std::string> found;
        for (const std::string& line : Log(file)) {
            bool all = true;
            for (const std::string& word : words) all = all && line.find(word) != std::string::npos;
            if (all) found.push_back(line);
        }
        return found;
    }

    std::filesystem::path Root() const { return root_; }
    std::filesystem::path Sources() const { return root_ / "sources"; }
    std::filesystem::path LogPath(const std::string& file) const { return root_ / (file + ".log"); }

private:
    std::filesystem::path root_;
};
