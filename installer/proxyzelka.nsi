; The ZELKA proxy installer. installer/CMakeLists.txt passes VERSION, PRODUCT_NAME, PUBLISHER,
; TARGET (x86-unicode or amd64-unicode), PAYLOAD (the build folder that holds proxyzelka.exe and the
; simulator dllZelkaLatente.dll), ICON and OUTFILE.
;
; Command line: /S silent, /D=<folder> another folder (last, unquoted), /SIMULADOR also installs the
; terminal simulator (demo tills only).

Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PROGRAM "proxyzelka.exe"
!define LIBRARY "dllZelkaLatente.dll"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

Name "${PRODUCT_NAME} ${VERSION}"
OutFile "${OUTFILE}"
; $PROGRAMFILES follows the installer's own bitness: Program Files (x86) for the 32-bit product on
; 64-bit Windows. The registry keys below likewise land in the view that matches the program.
InstallDir "$PROGRAMFILES\${PRODUCT_NAME}"
; An upgrade goes where the installed version is, unless /D= names another folder.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_SPANISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SPANISH} "FileDescription" "${PRODUCT_NAME} ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_SPANISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SPANISH} "LegalCopyright" "${PUBLISHER}"

; Ends every running copy of the program and waits until its file can be replaced. The supervising
; process and its supervised child both carry the program's name; every copy on a till serves the
; same port, so every one of them ends, in every user's session.
!macro DEFINE_END_RUNNING_PROGRAM prefix
Function ${prefix}EndRunningProgram
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${PROGRAM}'
  Pop $0
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    Return
  ${EndIf}
  ; Windows lets go of a program's file only once its processes have ended: up to 10 s.
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      Return
    ${EndIf}
    ${If} $1 >= 40
      Abort "${PROGRAM} sigue en marcha y no se puede reemplazar."
    ${EndIf}
    Sleep 250
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_END_RUNNING_PROGRAM ""
!insertmacro DEFINE_END_RUNNING_PROGRAM "un."

Section "${PRODUCT_NAME}" SectionProgram
  SectionIn RO
  SetShellVarContext all
  Call EndRunningProgram
  SetOutPath "$INSTDIR"
  File "${PAYLOAD}/${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT_NAME}" '"$INSTDIR\${PROGRAM}"'
SectionEnd

Section /o "Simulador (solo pruebas)" SectionSimulator
  SetOutPath "$INSTDIR"
  File "${PAYLOAD}/${LIBRARY}"
  ; In a shop the maker's library has this name: the uninstaller removes it only when it is ours.
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "SimulatorInstalled" 1
SectionEnd

Section "-Registration"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SIMULADOR" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionSimulator}
  ${EndIf}
FunctionEnd

; The installer runs elevated. Started through Explorer, the program runs as the signed-in user
; without elevation, so that the shell's messages to its tray icon reach it.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${PROGRAM}"'
FunctionEnd

; The log and any other file of the program live in each user's home folder: they stay.
Section "Uninstall"
  SetShellVarContext all
  Call un.EndRunningProgram
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "SimulatorInstalled"
  ${If} $0 = 1
    Delete "$INSTDIR\${LIBRARY}"
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; A folder that still holds the maker's library stays, with it.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT_NAME}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
