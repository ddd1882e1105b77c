; The Windows installer: a per-user install, no administrator rights, into
; %LOCALAPPDATA%\Programs\Tessaron Launcher, a folder the player owns, so the
; launcher's own update can replace its program file there.
;
;   makensis -DBUILD=5 -DPROGRAM=tessaron-launcher.exe -DICON=tessaron-launcher.ico
;            -DWIZARD_BITMAP=wizard.bmp -DOUTFILE=tessaron-launcher-setup.exe tessaron-launcher.nsi
;
; Installer switches: /S (silent), /DESKTOPSHORTCUT (with /S: the desktop
; shortcut too). Uninstaller switches: /S, /REMOVEDATA (with /S: the data
; folder too). A running launcher (it stays while a game it started plays)
; is asked to be closed; silently, setup and uninstaller wait for it up to a
; minute (/WAIT=SECONDS for another bound) and then end with exit code 5,
; changing nothing.

; A 64-bit installer: the launcher runs only on x86-64 Windows, and so does
; its installer, which needs no 32-bit subsystem there.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "Tessaron Launcher"
!define PUBLISHER "Tessaron"
!define EXE "tessaron-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TessaronLauncher"
; Where the launcher keeps installed games and the sign-in.
!define DATA_FOLDER "$LOCALAPPDATA\Tessaron Launcher"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the first install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} build ${BUILD}"

VIProductVersion "${BUILD}.0.0.0"
VIFileVersion "${BUILD}.0.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${BUILD}"
VIAddVersionKey "ProductVersion" "${BUILD}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} for you alone, in your own user folder: no administrator rights are needed.$\r$\n$\r$\nThe launcher installs, updates and starts Morvale and Tessaron's other games, and keeps itself up to date.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "Shortcuts"
!define MUI_PAGE_HEADER_SUBTEXT "Choose where you will find the launcher."
!define MUI_COMPONENTSPAGE_TEXT_TOP "The launcher goes to $INSTDIR, with a shortcut in the Start menu."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Install:"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Waits until the launcher's program file in $INSTDIR is not running: a
; running program can't be opened for writing. Asks the player to close it;
; silent, waits up to 60 s, then ends with exit code 5.
Var Patience

!macro WAIT_FOR_LAUNCHER UN
Function ${UN}ReadPatience
  StrCpy $Patience 60
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/WAIT=" $1
  ${IfNot} ${Errors}
    IntOp $Patience $1 + 0
  ${EndIf}
FunctionEnd

Function ${UN}WaitForLauncher
  StrCpy $R1 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
      Return
    ${EndIf}
    ClearErrors
    FileOpen $R0 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $R0
      Return
    ${EndIf}
    ${If} ${Silent}
      ${If} $R1 >= $Patience
        SetErrorLevel 5
        Quit
      ${EndIf}
      IntOp $R1 $R1 + 1
      Sleep 1000
    ${Else}
      ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it (and any game it started), then click Retry." /SD IDCANCEL IDRETRY`
        SetErrorLevel 5
        Quit
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER ""
!insertmacro WAIT_FOR_LAUNCHER "un."

!macro CATALOGUE LANG
  SetOutPath "$INSTDIR\locale\${LANG}\LC_MESSAGES"
  File "${LOCALE}/${LANG}/LC_MESSAGES/tessaron-launcher.mo"
!macroend
!macro UN_CATALOGUE LANG
  Delete "$INSTDIR\locale\${LANG}\LC_MESSAGES\tessaron-launcher.mo"
  RMDir "$INSTDIR\locale\${LANG}\LC_MESSAGES"
  RMDir "$INSTDIR\locale\${LANG}"
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call WaitForLauncher
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  ; The message catalogues, which the program finds in "locale" beside itself.
  !insertmacro CATALOGUE de
  !insertmacro CATALOGUE pl
  !insertmacro CATALOGUE ar
  SetOutPath "$INSTDIR"
  ; What an earlier launcher's own update left beside its program.
  Delete "$INSTDIR\.tessaron-launcher.new.exe"
  Delete "$INSTDIR\.tessaron-launcher.old.exe"
  Delete "$INSTDIR\.tessaron-launcher.back.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${BUILD}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://www.tessaron.example/"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Function .onInit
  SetShellVarContext current
  Call ReadPatience
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOPSHORTCUT" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

; Whether the uninstaller removes the data folder too: ticked on its page,
; or /REMOVEDATA.
Var RemoveData
Var RemoveDataBox

Function un.onInit
  SetShellVarContext current
  Call un.ReadPatience
  StrCpy $RemoveData ${BST_UNCHECKED}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData ${BST_CHECKED}
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Your games and settings" "Choose whether they go too."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 40u "Your installed games and your sign-in stay in ${DATA_FOLDER}, so the launcher finds them again if you install it again.$\r$\n$\r$\nTick the box to remove them as well."
  Pop $0
  ${NSD_CreateCheckbox} 0 52u 100% 12u "Also remove installed games and settings"
  Pop $RemoveDataBox
  ${NSD_SetState} $RemoveDataBox $RemoveData
  ${NSD_SetFocus} $RemoveDataBox
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataBox $RemoveData
FunctionEnd

Section "un.${PRODUCT}"
  Call un.WaitForLauncher
  Delete "$INSTDIR\${EXE}"
  ; A program file that is still there keeps everything, the Uninstall entry
  ; and the data folder included, so the player can try again.
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} could not be removed: its program is in use. Close it, then uninstall again." /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; The copies the launcher's own update keeps beside its program file.
  Delete "$INSTDIR\.tessaron-launcher.new.exe"
  Delete "$INSTDIR\.tessaron-launcher.old.exe"
  Delete "$INSTDIR\.tessaron-launcher.back.exe"
  !insertmacro UN_CATALOGUE de
  !insertmacro UN_CATALOGUE pl
  !insertmacro UN_CATALOGUE ar
  RMDir "$INSTDIR\locale"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveData == ${BST_CHECKED}
    RMDir /r "${DATA_FOLDER}"
  ${EndIf}
SectionEnd
