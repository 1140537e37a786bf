// Fields of the plugin's comma-separated list files (backup pairs, default
// folders): the separator and line breaks inside a field are written as "%2C",
// "%0A" and "%0D" ("%" itself as "%25"), so a folder may hold them. Files
// written before carry none of these sequences and read as they always did.
#pragma once

#include <string>
#include <vector>

std::string escapeListField(const std::string& field);
std::string unescapeListField(const std::string& field);

// The pieces between commas, empty ones kept ("7,,,," gives five).
std::vector<std::string> splitListLine(const std::string& line);

// A line of a list file read with either line end ("\n" or "\r\n").
std::vector<std::string> listFileLines(const std::string& content);
