// The texts of vkt window, in one place.
#pragma once

namespace vived::window::messages {

inline constexpr char kWindowSummary[] = "serve the page to see, install and undo add-ons";
inline constexpr char kWindowUsage[] =
    "Usage: vkt window [FOLDER] [--port N] [--no-browser] [--idle MINUTES] [--open FILE]\n"
    "Serves a page on this computer only (127.0.0.1 and ::1) to see, install and undo\n"
    "the add-ons of the game folder (FOLDER, or the working folder), and opens it in\n"
    "the browser. Runs until Ctrl-C, the page's Quit, or MINUTES (default 60)\n"
    "without a page open.\n"
    "\n"
    "--open FILE shows the plan of the add-on FILE, copied into the game folder's\n"
    "addons/ first when it lies outside (as \"NAME (2).vkt\" when its name is\n"
    "another file's); nothing is installed until the player says so. The game\n"
    "folder is FOLDER, else the working folder or the one holding FILE when\n"
    "either is a game folder, else the one last used, else the page asks. A\n"
    "window that serves that game folder already is handed the file instead.\n"
    "\n"
    "Exit status: 0 when it ended as asked; 2 when the folder cannot be entered,\n"
    "FILE cannot be brought into it, the port cannot be listened on, or the\n"
    "arguments are wrong.\n";
// The one line on standard output: the page's address with its token.
inline constexpr char kServing[] = "vkt window: serving %s\n";
inline constexpr char kCannotEnter[] = "cannot enter %s: %s";
inline constexpr char kBadPort[] = "--port takes a number from 0 to 65535, not '%s'";
inline constexpr char kBadIdle[] = "--idle takes a number of minutes above 0, not '%s'";
inline constexpr char kOneFolder[] = "give at most one folder";
inline constexpr char kCannotListen[] = "cannot listen on 127.0.0.1 port %d";
inline constexpr char kCannotBring[] = "cannot bring %s into the game folder: %s";
inline constexpr char kNoSuchFile[] = "cannot open %s: no such file";
// Why an add-on could not be brought in, by the API's code.
inline constexpr char kWhyBadName[] = "its name is not an add-on's (.vkt or .zip)";
inline constexpr char kWhyNotRecognised[] = "it is neither a VKT archive nor a ZIP container";
inline constexpr char kWhyCannotOpen[] = "it cannot be read";
inline constexpr char kWhyCannotWrite[] = "the add-ons folder cannot be written";
inline constexpr char kWhyExists[] = "every free name for it is taken";
inline constexpr char kWhyOther[] = "the window serving it refused (%s)";
inline constexpr char kNoRandom[] = "the system's random source failed";
// The file the browser is opened on: it goes on to the address (twice %s).
inline constexpr char kRedirectPage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"refresh\" content=\"0;url=%s\"><title>vkt window</title></head>"
    "<body><p><a href=\"%s\">Open vkt window</a></p></body></html>\n";
inline constexpr char kBrowserFailed[] =
    "vkt window: the browser did not open; open the address above\n";

// Errors in the API's answers (codes, not sentences: the page words them).
inline constexpr char kNotFound[] = "not-found";
inline constexpr char kNotAGameFolder[] = "not-a-game-folder";
inline constexpr char kLockedByAnother[] = "locked-by-another";
inline constexpr char kBadRequest[] = "bad-request";
inline constexpr char kBadName[] = "bad-name";
inline constexpr char kExists[] = "exists";
inline constexpr char kNotRecognised[] = "not-recognised";
inline constexpr char kCannotOpen[] = "cannot-open";
inline constexpr char kCannotWrite[] = "cannot-write";
inline constexpr char kTooLarge[] = "too-large";
inline constexpr char kJournalUnreadable[] = "journal-unreadable";
inline constexpr char kNotUndone[] = "not-undone";
inline constexpr char kFailed[] = "failed";
// What a request named was of another game folder, or of an older preview.
inline constexpr char kFolderChanged[] = "folder-changed";
inline constexpr char kPreviewChanged[] = "preview-changed";
// Several requests for one add-on's install.
inline constexpr char kAlreadyQueued[] = "already-queued";

}  // namespace vived::window::messages
