#pragma once
// `leafmint-bench pdf`: page files to one PDF through the image I/O object,
// with pages per second and peak memory on standard output.
#include <string>
#include <vector>

// Returns the process exit code; usage and errors go to standard error.
int RunPdfCommand(const std::vector<std::string>& arguments);
