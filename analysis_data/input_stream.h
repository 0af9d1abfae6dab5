#pragma once
// The one input stream of the job's text files (.fe, .geo, .kmd and the text results) and its
// token reader. One file is read at a time, on the analysis thread.
//
// Token rules: tokens are separated by blanks, tabs and line ends; LF and CR LF both end a
// line and a CR counts as white space. Tokens are lower-cased (ASCII). "//" starts a line
// comment and "/*" ... "*/" a block comment, both only at the start of a token. A token that
// begins with "=" takes the rest of its line as a value, case and inner blanks kept.

#include <cstdint>
#include <string>

namespace vorbix {

// Longest line and token: 1023 characters.
inline constexpr std::size_t kInputLineLimit = 1023;

// Results of readInputToken and readInputWord.
inline constexpr int32_t kTokenEnd = -1;
inline constexpr int32_t kTokenPlain = 1;
inline constexpr int32_t kTokenAfterLineFeed = 2;
inline constexpr int32_t kTokenValue = 3;

// Replaces any open stream by one on the file (read only; mode is accepted for the callers'
// sake). Only a regular file is opened; one that cannot be opened, or is no regular file (a
// FIFO, a device, a folder), leaves a stream that is not open, and inputOpenFailure says why.
void openInputFile(const std::wstring& path, int32_t mode);
// Why the last openInputFile left the stream closed: the system's reason or "not a regular
// file"; empty after a successful open.
const std::string& inputOpenFailure();
// Logs that the input file could not be opened: "<text> <path>: <why>" (the system's reason, such
// as a missing file or one the user may not read), one line.
void logInputOpenFailure(const wchar_t* text, const std::wstring& path);
bool isInputFileOpen();
void closeInputFile();

// The path of the open stream and the number of the line being read (1 for the first line),
// for messages.
const std::wstring& inputFilePath();
int32_t inputLineNumber();
// Bytes of the open stream not read yet (0 when none is open): a bound for the sizes of what the
// rest of it holds.
std::size_t inputBytesLeft();

// The rest of the current line without its line end (a trailing CR is dropped). 0 at the end
// of the stream or when the line is longer than 1023 characters (the line is consumed and the
// buffer holds its first 1023 characters), else 1.
int32_t readInputLine(std::string& buffer);
// The next token: kTokenEnd at the end (buffer empty), kTokenValue for a "=" value,
// kTokenAfterLineFeed when the character right before the token was a line feed, else
// kTokenPlain. Unbalanced comment controls at the end of the input log the mismatch message
// and take the fatal exit.
int32_t readInputToken(std::string& buffer);
// The next whitespace-delimited word, with no comment or "=" handling and no lower-casing.
int32_t readInputWord(std::string& buffer);
// Decimal numbers read straight from the stream ("C" rules); false when none could be read.
bool readInputReal(double* value);
bool readInputInteger(int32_t* value);

}  // namespace vorbix
