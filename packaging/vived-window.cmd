@echo off
rem Opens vived's window for the game folder this file is in: a page in the
rem default browser to see, install and undo add-ons. Keep this file beside
rem vkt.exe in the game folder and double-click it. Close this console, or
rem press Quit on the page, to end it.
cd /d "%~dp0"
"%~dp0vkt.exe" window
if errorlevel 1 pause
