// The launch log (one file per launch in the game folder's `logs`, appended a line at a time)
// and the console window that follows it live.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core.h"

namespace telvar::launch {

namespace fs = std::filesystem;

// "launcher-%Y-%m-%d_%H-%M-%S.log" for a local time.
std::string launch_log_file_name(const std::tm& local);
// The six header lines, with the header time and the log file's full path.
std::vector<std::string> launch_log_header(const std::tm& local, const fs::path& log_path);

// Creates `logs` below the game folder and the log file with its header; answers the log path
// whether or not anything could be written.
fs::path start_launch_log(Core& core, const fs::path& game_dir);
// Appends `line` and a line feed; the file is opened and closed for this one line. Failures
// are silent.
void append_log_line(const fs::path& log_path, const std::string& line);

// The Windows console starter: four CRLF lines; the log path (as text) goes into a
// single-quoted PowerShell literal with every single quote doubled.
std::string console_starter_bat(const std::string& log_path_text);
// The interpreter arguments that open a console window running the batch file.
std::vector<std::string> console_starter_bat_command(const std::string& bat_path_text);

// The POSIX console starter: a shell script that follows the log in a terminal.
std::string console_starter_sh(const fs::path& log_path);
// `text` as one single-quoted sh word.
std::string sh_single_quote(const std::string& text);
// The terminal emulators tried, in order, and how each is told to run a program.
const std::vector<std::string>& console_terminals();
std::vector<std::string> terminal_run_args(const std::string& terminal, const fs::path& script);

// Writes the console starter into the data folder and opens it in a terminal emulator when one
// is installed. Every failure is silent.
void open_game_console(Core& core, const fs::path& log_path);

}  // namespace telvar::launch
