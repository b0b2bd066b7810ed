#pragma once
// The system's sound library below SDL may report a missing sound card on
// standard error while SDL looks for a device. No card is the intro's
// silent path, so those reports go nowhere.
void quiet_audio_system_reports();
