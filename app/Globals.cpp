/*
 * Defines the two shared folder paths, both empty at start.
 */
#include "app/Globals.h"

std::string WorkFolder;
std::string OcrFolder;
