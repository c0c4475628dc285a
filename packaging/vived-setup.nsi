; The Windows setup: per user, without administrator rights. Made by
; scripts/package.sh with makensis, which defines VERSION, BUILD64, BUILD32
; (the folders holding each build's vived.exe and vkt.exe), TEXTS (the
; folder of the text files with Windows' line ends), README and OUTFILE.
;
;   vived-VERSION-setup.exe [/S] [/GAME=folder] [/D=install folder]
;
; It asks for the game folder (or takes /GAME=) and remembers it for vkt
; window; adds the Start menu entry "Tarnholm add-ons", the "Install with
; vived" verb of .vkt files (their default) and of .zip files (never their
; default), and an uninstaller listed among the installed programs. The
; uninstaller removes those and never touches a game folder.

Unicode true
; The release's stub is 32-bit, for every Windows. AMD64_STUB makes the same
; setup with a 64-bit stub, for a test where only 64-bit Wine runs.
!ifdef AMD64_STUB
  Target amd64-unicode
  !pragma warning disable 6012  ; the 32-bit branch below is never taken
!endif
RequestExecutionLevel user
SetCompressor /SOLID lzma
Name "vived ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\vived"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vived"
!define CLASSES "Software\Classes"
!define PROGID "vived.vkt"
!define ZIP_VERB "SystemFileAssociations\.zip\shell\vived.install"
!define VERB_TEXT "Install with vived"
!define SHORTCUT "$SMPROGRAMS\Tarnholm add-ons.lnk"

Var GameFolder

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_HEADER_TEXT "Game folder"
!define MUI_PAGE_HEADER_SUBTEXT "The Tarnholm game folder that vived installs add-ons into."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose the Tarnholm game folder: the one that holds tarnholm.exe, ijl15.dll and data\tarnid.dat. vived remembers it; nothing in it changes until you install an add-on."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Game folder"
!define MUI_DIRECTORYPAGE_VARIABLE $GameFolder
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckGameFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Sets $0 to 1 when the folder in $1 holds the game's marker files.
Function IsGameFolder
  StrCpy $0 0
  ${If} ${FileExists} "$1\tarnholm.exe"
  ${AndIf} ${FileExists} "$1\ijl15.dll"
  ${AndIf} ${FileExists} "$1\data\tarnid.dat"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/GAME=" $GameFolder
  ${If} ${Errors}
    StrCpy $GameFolder ""
  ${EndIf}
  ; A launcher's silent setup is told the game folder; a wrong one fails it.
  ${If} ${Silent}
  ${AndIf} $GameFolder != ""
    StrCpy $1 $GameFolder
    Call IsGameFolder
    ${If} $0 != 1
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function CheckGameFolder
  StrCpy $1 $GameFolder
  Call IsGameFolder
  ${If} $0 != 1
    MessageBox MB_ICONEXCLAMATION "$GameFolder is not the Tarnholm game folder: it lacks tarnholm.exe, ijl15.dll or data\tarnid.dat."
    Abort
  ${EndIf}
FunctionEnd

Section "vived"
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    File "${BUILD64}/vived.exe"
    File "${BUILD64}/vkt.exe"
  ${Else}
    File "${BUILD32}/vived.exe"
    File "${BUILD32}/vkt.exe"
  ${EndIf}
  File "/oname=README.md" "${README}"
  File "/oname=LICENSE.txt" "${TEXTS}/LICENSE"
  File "/oname=THIRD-PARTY.txt" "${TEXTS}/THIRD-PARTY"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The game folder, as vkt window --open finds it: the first line of the
  ; user's list (UTF-16 with its mark, which vkt reads).
  ${If} $GameFolder != ""
    CreateDirectory "$APPDATA\vived"
    FileOpen $0 "$APPDATA\vived\game-folders" w
    FileWriteUTF16LE /BOM $0 "$GameFolder$\r$\n"
    FileClose $0
  ${EndIf}

  ; The window for that folder; minimised, as its console only shows the address.
  ${If} $GameFolder != ""
    CreateShortCut "${SHORTCUT}" "$INSTDIR\vkt.exe" 'window "$GameFolder"' "" "" SW_SHOWMINIMIZED "" "See, install and undo Tarnholm add-ons"
  ${Else}
    CreateShortCut "${SHORTCUT}" "$INSTDIR\vkt.exe" "window" "" "" SW_SHOWMINIMIZED "" "See, install and undo Tarnholm add-ons"
  ${EndIf}

  ; Double-clicking a .vkt shows its plan; a .zip only offers it.
  WriteRegStr HKCU "${CLASSES}\.vkt" "" "${PROGID}"
  WriteRegStr HKCU "${CLASSES}\.vkt\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Tarnholm add-on archive"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell" "" "open"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open" "" "${VERB_TEXT}"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\vkt.exe" window --open "%1"'
  WriteRegStr HKCU "${CLASSES}\${ZIP_VERB}" "" "${VERB_TEXT}"
  WriteRegStr HKCU "${CLASSES}\${ZIP_VERB}\command" "" '"$INSTDIR\vkt.exe" window --open "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "vived (Tarnholm add-ons)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The vived developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vkt.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Explorer learns of the new association.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; Only what the setup made, by name: never a folder's whole content, so that
; a game folder chosen as the programs' folder keeps everything of its own.
Section "Uninstall"
  Delete "$INSTDIR\vived.exe"
  Delete "$INSTDIR\vkt.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  Delete "$APPDATA\vived\game-folders"
  RMDir "$APPDATA\vived"

  ; .vkt's default only while it is still this one's.
  ReadRegStr $0 HKCU "${CLASSES}\.vkt" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "${CLASSES}\.vkt" ""
  ${EndIf}
  DeleteRegValue HKCU "${CLASSES}\.vkt\OpenWithProgids" "${PROGID}"
  DeleteRegKey /IfEmpty HKCU "${CLASSES}\.vkt\OpenWithProgids"
  DeleteRegKey /IfEmpty HKCU "${CLASSES}\.vkt"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegKey HKCU "${CLASSES}\${ZIP_VERB}"
  DeleteRegKey /IfEmpty HKCU "${CLASSES}\SystemFileAssociations\.zip\shell"
  DeleteRegKey /IfEmpty HKCU "${CLASSES}\SystemFileAssociations\.zip"
  DeleteRegKey /IfEmpty HKCU "${CLASSES}\SystemFileAssociations"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
