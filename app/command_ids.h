#pragma once
// Command identifiers of the program's menus, toolbars and keys; each action carries its
// identifier as its data.

namespace vorbix::command {

inline constexpr int kAbortProcessing = 32773;
inline constexpr int kStartProcessing = 32775;
inline constexpr int kOpenModel = 32776;
inline constexpr int kFileNew = 57600;
inline constexpr int kFileOpen = 57601;
inline constexpr int kFileSave = 57603;
inline constexpr int kFilePrintSetup = 57606;
inline constexpr int kFilePrint = 57607;
inline constexpr int kFilePrintPreview = 57609;
inline constexpr int kFileRecent1 = 57616;  // recent files 1 to 8: 57616 to 57623
inline constexpr int kEditCopy = 57634;
inline constexpr int kEditCut = 57635;
inline constexpr int kEditPaste = 57637;
inline constexpr int kEditUndo = 57643;
inline constexpr int kAppAbout = 57664;
inline constexpr int kAppExit = 57665;
inline constexpr int kNextPane = 57680;
inline constexpr int kPreviousPane = 57681;
inline constexpr int kViewToolbar = 59392;
inline constexpr int kViewStatusBar = 59393;

}  // namespace vorbix::command
