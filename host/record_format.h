#pragma once
// The video formats a recording can be, told by the file's name.
#include <optional>
#include <string>

enum class RecordFormat { mp4, webm, gif };

// The format a file name asks for by its extension (.mp4, .webm, .gif).
std::optional<RecordFormat> record_format_for(const std::string& path);

// Why a name asks for no format, in a few words; empty when it asks for one.
std::string record_name_problem(const std::string& path);
