#pragma once
// The message sink: every text the solver reports goes to the main window's log view and
// is appended to the run's .log file (flushed after each message). Timing lines, the matrix
// printers and the inversion warning go to the .log only (writeLogOnly).
//
// Thread safety: messages come from the analysis thread and from workers. Formatting uses a
// buffer per thread; delivery to the window and the file is serialised, so lines from
// concurrent threads stay whole and reach the window and the file in the same order.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vorbix {

// Size of the formatting buffers: a message holds at most 2047 bytes (or 1023 wide
// characters before conversion); longer texts are cut, never written past the buffer.
inline constexpr std::size_t kMessageBufferBytes = 2048;
inline constexpr std::size_t kMessageBufferWide = 1024;

// The calling thread's message buffer. Callers may format a line into it and pass it to
// logMessage. Only the message routines use it.
char* messageBuffer();

// Hands a zero-terminated text (length: bytes including the terminator) to the window and
// then to the log file.
void writeMessage(const char* text, std::size_t length);

void logMessage(const char* text);                                // "%s"
void logIntValue(const char* text, int32_t value);                // "%s %d\n"
void logInt64Value(const char* text, int64_t value);              // "%s %lld\n"
void logRealValue(const char* text, double value);                // "%s %g\n"
void logIntRealValue(const char* text, int32_t i, double value);  // "%s %d %g\n"
void logTextValue(const char* text, const char* value);           // "%s %s\n"
void logWideMessage(const wchar_t* text);                         // wide "%s", converted
void logWideTextValue(const wchar_t* text, const wchar_t* value); // wide "%s %s\n", converted
// printf-style, formatted into the thread's buffer and sent like logMessage.
void logFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The run's log file. The run entry opens it (truncated) and closes it at the end of the run.
// openLogFile leaves errno as the open left it.
bool openLogFile(const std::string& path);
void closeLogFile();
// A run's lines before its log file opens: from this call on, every line delivered while no log
// file is open is also kept, until a log file opens (which drops them: the run's failure, if
// any, is then in the log). takeLinesWithoutLog returns the lines kept when no log file was
// opened since (so the caller can show them, for instance on standard error) and stops keeping.
void keepLinesUntilLogOpens();
std::string takeLinesWithoutLog();
// A write to the log file that failed (a full disk) gives the file up: the error line ("Error!
// Cannot write the log file <path>: <reason>") and the lines after it are kept as if no log file
// were open, for takeLinesWithoutLog. The error line, empty while the log is written.
std::string logWriteFailure();

// The lines of a run, watched for what its end reports. watchRunLines starts the watch and
// forgets what came before (outside a watch nothing is kept). The first error line is the first
// line that begins with "Error" or holds "Error!", "Error !" or "Error:" (the "Error found..." of
// a caught fatal exit, which says only that the run failed, does not count); the last line is
// the last one that is not blank. Lines are whole lines without their line end, however the messages cut them; a line
// not yet ended counts as it stands.
void watchRunLines();
std::string firstErrorLine();
std::string lastLine();
// Something fails here (a fatal exit, a step that does not converge): the last line, which
// says why, becomes the failure line. The latest mark holds (a failure that the run gets over,
// such as a cut step, is followed by the one that ends it); the count tells whether a mark was
// made since an earlier look.
void markFailureLine();
// Makes the last line logged the run's first error line (firstErrorLine) in place of any before
// it: the errors of attempts that the step control took back and tried again did not end the
// run, the cause this line names did.
void markCauseLine();
std::string failureLine();
int64_t failureMarks();
// Whether a line (without its line end) is an error line in the sense above.
bool isErrorLine(std::string_view line);
// Writes a text to the log file only (when open), flushed; serialised with the sink.
void writeLogOnly(const char* text);

// Matrix printers (row-major values).
void logMatrix(const char* title, const double* values, int32_t rows, int32_t columns);
// A negative row count prints that many rows of a packed lower triangle (row i has i+1 values).
void logRealMatrixToFile(const double* values, int32_t rows, int32_t columns, const char* title, long number);
void logFloatMatrixToFile(const float* values, int32_t rows, int32_t columns, const char* title, long number);
void logIntMatrixToFile(const int32_t* values, int32_t rows, int32_t columns, const char* title, long number);

// Hooks that do nothing.
void traceMessage(const wchar_t* text);
int traceMessageResult(const wchar_t* text);

}  // namespace vorbix
