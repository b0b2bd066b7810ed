#pragma once
// The window's screenshot key: the current picture as a PNG file.
#include <cstdint>
#include <ctime>
#include <string>

#include "look/look.h"

// Writes the 4:3 presentation of `pixels` (the size of a video recording,
// 1440x1080, in the look and scaling given) as DIR/fireintro-YYYYMMDD-HHMMSS.png, local time
// `when`, with -2, -3, ... added when that name is taken. The file appears
// only when complete. Returns the file name (without DIR), or empty with
// `error` set.
std::string save_screenshot(const uint32_t* pixels, int width, int height, const std::string& dir,
                            std::time_t when, std::string& error, Look look = Look::plain,
                            Scaling scaling = Scaling::sharp);
