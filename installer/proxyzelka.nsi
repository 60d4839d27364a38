; The ZELKA proxy installer. installer/CMakeLists.txt passes VERSION, PRODUCT_NAME, PUBLISHER,
; TARGET (x86-unicode or amd64-unicode), PAYLOAD (the build folder that holds proxyzelka.exe and the
; simulator dllZelkaLatente.dll), ICON and OUTFILE; installer/Dist.cmake, for a signed release, also SIGN.
;
; Command line: /S silent; /ORIGINS=<list> the point of sale's web origins, comma-separated (empty:
; no web page, only programs; * : every page); /SIMULADOR also installs the terminal simulator (demo
; tills only); /METRICAS=<folder> the folder of the program's metrics file for windows_exporter's
; textfile collector (made, the tills' users may write it; empty: none); /D=<folder> another folder
; (last, unquoted). Named origins also go into Chrome's and
; Edge's machine policies that let them reach this till's addresses without asking the user.
; A first install starts the program with -reiniciar; an upgrade keeps the installed options, and
; -metricas unless /METRICAS= names another folder.
;
; Exit codes: 0 installed; 1 cancelled; 2 refused or failed (a list that is not of origins, the
; simulator over a library that is not the simulator, a folder that could not be protected);
; 3010 installed, but the program that the install ended could not be started again because the
; installer runs as SYSTEM: it starts at the next log-on. Every step is logged in instalacion.log in
; the install folder; a refusal also in "ZELKA proxy instalacion.log" in the temporary folder of
; the user who runs it, which exists when the install folder does not (yet).

Unicode true
Target ${TARGET}
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include nsDialogs.nsh
!include WinMessages.nsh
!include x64.nsh

!define PROGRAM "proxyzelka.exe"
!define LIBRARY "dllZelkaLatente.dll"
!define UNINSTALLER "uninstall.exe"
!define INSTALL_LOG "instalacion.log"
!define REFUSAL_LOG "${PRODUCT_NAME} instalacion.log"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's event source in the Application log; the executable holds the events' texts.
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${PRODUCT_NAME}"
; Error, warning and information.
!define EVENT_TYPES_SUPPORTED 7
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define SIMULATOR_MARK "zelkaSimulador"
!define DEFAULT_PORT "2704"
!define OPERATION_WAIT_MS 600000
!define PROCESS_ID_BYTES 16384
!define COMMAND_LINE_BYTES 65536
!define COMMAND_LINE_READ_BYTES 65500
; Where the system keeps a process's command line, for the Windows without
; ProcessCommandLineInformation: the PEB points to its parameters, which hold it as a UNICODE_STRING
; (two 16-bit lengths, then the text's address, aligned for a pointer).
!if ${TARGET} == "amd64-unicode"
  !define POINTER_BYTES 8
  !define PROCESS_BASIC_INFORMATION_BYTES 48
  !define PEB_PROCESS_PARAMETERS 0x20
  !define PARAMETERS_COMMAND_LINE 0x70
  !define UNICODE_STRING_BYTES 16
!else
  !define POINTER_BYTES 4
  !define PROCESS_BASIC_INFORMATION_BYTES 24
  !define PEB_PROCESS_PARAMETERS 0x10
  !define PARAMETERS_COMMAND_LINE 0x40
  !define UNICODE_STRING_BYTES 8
!endif
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010
!define LETTERS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
!define DIGITS "0123456789"
; Chrome and Edge read lists of origins whose pages may reach this machine's addresses without asking
; the user: LocalNetworkAccessAllowedForUrls since Chrome 139 and Edge 140, and since version 146
; LoopbackNetworkAllowedForUrls for loopback only, which goes before it. Each is a key of numbered
; values under the policies key.
!define POLICIES_KEY "SOFTWARE\Policies"
!define BROWSER_POLICIES "Google\Chrome\LocalNetworkAccessAllowedForUrls Google\Chrome\LoopbackNetworkAllowedForUrls Microsoft\Edge\LocalNetworkAccessAllowedForUrls Microsoft\Edge\LoopbackNetworkAllowedForUrls"
; What the installer wrote there, laid out as under the policies key: the numbered values it wrote
; and, on each key that it created, the value Created.
!define POLICY_RECORD "${UNINSTALL_KEY}\BrowserPolicies"

Name "${PRODUCT_NAME} ${VERSION}"
OutFile "${OUTFILE}"
; SIGN: the command that signs a file in place, given by a signed release build; the uninstaller
; is signed before the installer packs it, the installer once written.
!ifdef SIGN
  !uninstfinalize '${SIGN}' = 0
  !finalize '${SIGN}' = 0
!endif
; $PROGRAMFILES follows the installer's own bitness: Program Files (x86) for the 32-bit product on
; 64-bit Windows. The registry keys below likewise land in the view that matches the program.
InstallDir "$PROGRAMFILES\${PRODUCT_NAME}"
; An upgrade goes where the installed version is, unless /D= names another folder.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

Var Origins           ; the point of sale's origins, from the page or /ORIGINS=
Var OriginsChosen     ; 1 when the page or /ORIGINS= named them; else an upgrade keeps the options
Var InstalledOptions  ; the options of the installed Run value, after the program's path
Var RunValueFound     ; 1 when a Run value was installed
Var MetricsFolder     ; the folder of the metrics file, from /METRICAS= or the installed -metricas
Var MetricsChosen     ; 1 when /METRICAS= was given
Var ServiceHost       ; where a copy of the installed program answers
Var ServicePort
Var Copies            ; the running copies of the installed program: process ids, each and a blank
Var Listeners         ; where they answer: host:port, each and a blank
Var RunOptions        ; the options that the Run value and the Start-menu entry start the program with
Var OriginsField
Var ProgramEnded      ; 1 when this install ended a running copy of the program
Var ProgramStarted    ; 1 when this install started it again
Var PeFile            ; the module whose export table IsSimulator reads
Var PeNumber          ; the number that PeRead read last
Var PeSections        ; its section count and where its section table starts
Var PeSectionTable
Var BrowserOrigins    ; the origins that the browsers' policies let through, comma-separated
Var Policy            ; the policy that ApplyBrowserPolicy works on, under the policies key
Var PolicyView64      ; 1 on 64-bit Windows, where the browsers read the 64-bit registry view
Var LibraryMissing    ; 1 when the install folder holds no dllZelkaLatente.dll after the install

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
Page custom OriginsPage OriginsPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
; Room for the warning of a missing library above the run check box.
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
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

; Chrome and Edge read their machine policies in the 64-bit registry view on 64-bit Windows. A 32-bit
; installer asks for that view there rather than count on Windows sharing the policies key between
; the two views; the record stays in the installer's own view, with the uninstall entry.
!macro POLICY_VIEW
  ${If} $PolicyView64 = 1
    SetRegView 64
  ${EndIf}
!macroend
!define PolicyView "!insertmacro POLICY_VIEW"
!define RecordView "SetRegView default"

; ---------------------------------------------------------------------------------------------
; Functions that the installer and the uninstaller share, defined once for each (prefix "" or "un.").
!macro DEFINE_SHARED_FUNCTIONS prefix

; Appends a line, with the local time, to a log file (UTF-16, as Notepad reads it); nothing when the
; file cannot be opened (its folder does not exist). Stack: the file, then the line on top.
Function ${prefix}AppendLine
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  ${GetTime} "" "L" $2 $3 $4 $5 $6 $7 $8
  ClearErrors
  FileOpen $9 $0 a
  ${IfNot} ${Errors}
    FileSeek $9 0 END
    FileWriteUTF16LE /BOM $9 "$4-$3-$2 $6:$7:$8 $1$\r$\n"
    FileClose $9
  ${EndIf}
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd

; Shows a line in the install details and appends it to the install log. Stack: the line.
Function ${prefix}Log
  Exch $0
  DetailPrint $0
  Push "$INSTDIR\${INSTALL_LOG}"
  Push $0
  Call ${prefix}AppendLine
  Pop $0
FunctionEnd

; Where a text first holds another, ignoring case. Stack: text, part -> position, or -1.
Function ${prefix}Find
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  StrLen $2 $1
  StrCpy $3 0
  ${Do}
    StrCpy $4 $0 $2 $3
    ${If} $4 == $1
      ${Break}
    ${EndIf}
    ${If} $4 == ""
      StrCpy $3 -1
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  StrCpy $0 $3
  Pop $4
  Pop $3
  Pop $2
  Exch
  Pop $1
  Exch $0
FunctionEnd

; Whether every character of a text is one of a set (case matters). Stack: text, set -> 1 or 0.
Function ${prefix}OnlyCharacters
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  StrCpy $2 0
  ${Do}
    StrCpy $3 $0 1 $2
    ${If} $3 == ""
      StrCpy $0 1
      ${Break}
    ${EndIf}
    Push $1
    Push $3
    Call ${prefix}Find
    Pop $3
    ${If} $3 < 0
      StrCpy $0 0
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  Pop $3
  Pop $2
  Exch
  Pop $1
  Exch $0
FunctionEnd

; Splits off the first argument of a command line as Windows programs read options and paths:
; blanks separate arguments, double quotes group blanks and are dropped. In: $R0 the command line.
; Out: $R1 the argument, $R2 the argument as written, $R0 the rest. Uses $R3 and $R4.
Function ${prefix}NextArgument
  StrCpy $R1 ""
  StrCpy $R2 ""
  StrCpy $R4 0
  ${Do}
    StrCpy $R3 $R0 1
    ${If} $R3 != " "
    ${AndIf} $R3 != "$\t"
      ${Break}
    ${EndIf}
    StrCpy $R0 $R0 "" 1
  ${Loop}
  ${Do}
    StrCpy $R3 $R0 1
    ${If} $R3 == ""
      ${Break}
    ${EndIf}
    ${If} $R4 = 0
      ${If} $R3 == " "
      ${OrIf} $R3 == "$\t"
        ${Break}
      ${EndIf}
    ${EndIf}
    StrCpy $R0 $R0 "" 1
    StrCpy $R2 "$R2$R3"
    ${If} $R3 == '"'
      IntOp $R4 1 - $R4
    ${Else}
      StrCpy $R1 "$R1$R3"
    ${EndIf}
  ${Loop}
FunctionEnd

; Finds an option in the program's options as the program reads them: -name=value or -name value,
; with one hyphen or two; the last one counts. In: $R5 the options, $R6 the option's name. Out: $R7
; its value, $R8 the options without it, the error flag when it is not there. Uses $R0-$R4 and $R9.
Function ${prefix}FindOption
  StrCpy $R0 $R5
  StrCpy $R7 ""
  StrCpy $R8 ""
  StrCpy $R9 0
  ${Do}
    Call ${prefix}NextArgument
    ${If} $R2 == ""
      ${Break}
    ${EndIf}
    StrCpy $R3 ""
    StrCpy $R4 $R1 2
    ${If} $R4 S== "--"
      StrCpy $R3 $R1 "" 2
    ${Else}
      StrCpy $R4 $R1 1
      ${If} $R4 S== "-"
        StrCpy $R3 $R1 "" 1
      ${EndIf}
    ${EndIf}
    ${If} $R3 S== $R6
      Call ${prefix}NextArgument
      StrCpy $R7 $R1
      StrCpy $R9 1
      ${Continue}
    ${EndIf}
    StrLen $R4 "$R6="
    StrCpy $R1 $R3 $R4
    ${If} $R1 S== "$R6="
      StrCpy $R7 $R3 "" $R4
      StrCpy $R9 1
      ${Continue}
    ${EndIf}
    ${If} $R8 == ""
      StrCpy $R8 $R2
    ${Else}
      StrCpy $R8 "$R8 $R2"
    ${EndIf}
  ${Loop}
  ClearErrors
  ${If} $R9 = 0
    SetErrors
  ${EndIf}
FunctionEnd

; The options of the installed Run value, whatever a technician wrote there: what follows the
; program's path, quoted or not. Sets $InstalledOptions and $RunValueFound. Uses $R0-$R4.
Function ${prefix}ReadInstalledOptions
  Push $0
  Push $1
  StrCpy $RunValueFound 0
  StrCpy $InstalledOptions ""
  ReadRegStr $R0 HKLM "${RUN_KEY}" "${PRODUCT_NAME}"
  ${If} $R0 != ""
    StrCpy $RunValueFound 1
    StrCpy $0 $R0 1
    ${If} $0 == '"'
      Call ${prefix}NextArgument
    ${Else}
      Push $R0
      Push "${PROGRAM}"
      Call ${prefix}Find
      Pop $0
      ${If} $0 < 0
        StrCpy $R0 ""
      ${Else}
        StrLen $1 "${PROGRAM}"
        IntOp $0 $0 + $1
        StrCpy $R0 $R0 "" $0
      ${EndIf}
    ${EndIf}
    ; The rest, less its leading blanks.
    Call ${prefix}NextArgument
    StrCpy $InstalledOptions "$R2$R0"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; The host to ask for an -ip with a colon: an IPv6 address of this machine (one a socket can be bound
; to), bracketed or not as the program takes it, in brackets, as WinHttpConnect wants it for the Host
; header; :: (every address) as [::1]. Anything else, a name with a port or another machine's
; address, as 127.0.0.1. Stack: the -ip value -> the host.
Function ${prefix}Ipv6Host
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $6 "127.0.0.1"
  StrCpy $1 $0 1
  StrCpy $2 $0 "" -1
  ${If} $1 == "["
  ${AndIf} $2 == "]"
    StrCpy $0 $0 "" 1
    StrCpy $0 $0 -1
  ${EndIf}
  ; WSADATA is under 512 bytes on both systems.
  System::Alloc 512
  Pop $1
  System::Call "ws2_32::WSAStartup(i 0x202, p r1) i .r2"
  System::Free $1
  ${If} $2 = 0
    ; sockaddr_in6: AF_INET6 (23) with port 0, flow information, the address's 16 bytes, scope.
    System::Call "*(i 23, i 0, i 0, i 0, i 0, i 0, i 0) p .r1"
    IntPtrOp $2 $1 + 8
    System::Call "ws2_32::InetPtonW(i 23, w r0, p r2) i .r2"
    ${If} $2 = 1
      System::Call "*$1(i, i, i .r2, i .r3, i .r4, i .r5)"
      IntOp $2 $2 | $3
      IntOp $2 $2 | $4
      IntOp $2 $2 | $5
      ${If} $2 = 0
        StrCpy $6 "[::1]"
      ${Else}
        System::Call "ws2_32::socket(i 23, i 1, i 6) p .r3"
        System::Call "ws2_32::bind(p r3, p r1, i 28) i .r2"
        System::Call "ws2_32::closesocket(p r3)"
        ${If} $2 = 0
          StrCpy $6 "[$0]"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Free $1
    System::Call "ws2_32::WSACleanup()"
  ${EndIf}
  StrCpy $0 $6
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Where a copy of the program answers: its -port (2704 without one) on its -ip; 127.0.0.1 without
; one and for 0.0.0.0 (every address), an -ip with a colon as Ipv6Host says. In: $R5 its options.
; Sets $ServiceHost and $ServicePort. Uses $R0-$R9.
Function ${prefix}FindServiceAddress
  StrCpy $R6 "port"
  Call ${prefix}FindOption
  StrCpy $ServicePort $R7
  ${If} ${Errors}
  ${OrIf} $ServicePort == ""
    StrCpy $ServicePort "${DEFAULT_PORT}"
  ${EndIf}
  StrCpy $R6 "ip"
  Call ${prefix}FindOption
  StrCpy $ServiceHost $R7
  ${If} ${Errors}
  ${OrIf} $ServiceHost == ""
  ${OrIf} $ServiceHost == "0.0.0.0"
    StrCpy $ServiceHost "127.0.0.1"
  ${Else}
    Push $ServiceHost
    Push ":"
    Call ${prefix}Find
    Pop $R7
    ${If} $R7 >= 0
      Push $ServiceHost
      Call ${prefix}Ipv6Host
      Pop $ServiceHost
    ${EndIf}
  ${EndIf}
FunctionEnd

; The running copies of the installed program, in every session that the installer, elevated, can
; see: the processes whose executable is this installation's file, so that a copy from another
; folder or another program of the same name stays out. Sets $Copies, and $Listeners with where
; each answers, from its command line (from the Run value's options when that cannot be read).
Function ${prefix}FindRunningCopies
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrCpy $Copies ""
  StrCpy $Listeners ""
  Push "$INSTDIR\${PROGRAM}"
  Call ${prefix}FinalPath
  Pop $6
  ${If} $6 != ""
    System::Alloc ${PROCESS_ID_BYTES}
    Pop $0
    System::Call "psapi::EnumProcesses(p r0, i ${PROCESS_ID_BYTES}, *i .r1) i .r2"
    ${If} $2 = 0
      StrCpy $1 0
    ${EndIf}
    StrCpy $2 0
    ${While} $2 < $1
      IntPtrOp $3 $0 + $2
      System::Call "*$3(i .r3)"
      ; PROCESS_QUERY_LIMITED_INFORMATION
      System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r3) p .r4"
      ${If} $4 <> 0
        System::Call "kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN}) i .r7"
        ${If} $7 <> 0
          Push $5
          Call ${prefix}FinalPath
          Pop $5
        ${EndIf}
        ${If} $7 <> 0
        ${AndIf} $5 == $6
          StrCpy $Copies "$Copies$3 "
          Push $3
          Call ${prefix}AddListener
        ${EndIf}
        System::Call "kernel32::CloseHandle(p r4)"
      ${EndIf}
      IntOp $2 $2 + 4
    ${EndWhile}
    System::Free $0
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The command line of a process: ProcessCommandLineInformation where the system has it (Windows 8.1
; on), else from the process's own parameters, read from its memory. Stack: the process id -> its
; command line, or "" when neither can be read.
Function ${prefix}CommandLineOf
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  ; PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
  System::Call "kernel32::OpenProcess(i 0x410, i 0, i r0) p .r1"
  StrCpy $0 ""
  ${If} $1 <> 0
    ; Zeroed, and longer than the text that NSIS reads: the text always ends.
    System::Alloc ${COMMAND_LINE_BYTES}
    Pop $2
    ; A UNICODE_STRING, with its text after it in the same buffer.
    System::Call "ntdll::NtQueryInformationProcess(p r1, i 60, p r2, i ${COMMAND_LINE_BYTES}, p 0) i .r3"
    ${If} $3 = 0
      IntPtrOp $3 $2 + ${POINTER_BYTES}
      System::Call "*$3(p .r3)"
      System::Call "*$3(&w${NSIS_MAX_STRLEN} .r0)"
    ${Else}
      ; PROCESS_BASIC_INFORMATION: the PEB's address after the exit status, both pointer-sized.
      StrCpy $4 0
      System::Call "ntdll::NtQueryInformationProcess(p r1, i 0, p r2, i ${PROCESS_BASIC_INFORMATION_BYTES}, p 0) i .r3"
      ${If} $3 = 0
        IntPtrOp $3 $2 + ${POINTER_BYTES}
        System::Call "*$3(p .r3)"
        IntPtrOp $3 $3 + ${PEB_PROCESS_PARAMETERS}
        System::Call "kernel32::ReadProcessMemory(p r1, p r3, p r2, p ${POINTER_BYTES}, p 0) i .r4"
      ${EndIf}
      ${If} $3 <> 0
      ${AndIf} $4 <> 0
        System::Call "*$2(p .r3)"
        IntPtrOp $3 $3 + ${PARAMETERS_COMMAND_LINE}
        System::Call "kernel32::ReadProcessMemory(p r1, p r3, p r2, p ${UNICODE_STRING_BYTES}, p 0) i .r4"
      ${EndIf}
      ${If} $3 <> 0
      ${AndIf} $4 <> 0
        System::Call "*$2(&i2 .r4)"
        IntPtrOp $3 $2 + ${POINTER_BYTES}
        System::Call "*$3(p .r3)"
        ${If} $4 > ${COMMAND_LINE_READ_BYTES}
          StrCpy $4 ${COMMAND_LINE_READ_BYTES}
        ${EndIf}
        ; After the UNICODE_STRING, where the buffer is still zeroed.
        IntPtrOp $2 $2 + ${UNICODE_STRING_BYTES}
        System::Call "kernel32::ReadProcessMemory(p r1, p r3, p r2, p r4, p 0) i .r4"
        ${If} $4 <> 0
          System::Call "*$2(&w${NSIS_MAX_STRLEN} .r0)"
        ${EndIf}
        IntPtrOp $2 $2 - ${UNICODE_STRING_BYTES}
      ${EndIf}
    ${EndIf}
    System::Free $2
    System::Call "kernel32::CloseHandle(p r1)"
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Adds where a copy answers, from its command line (the Run value's options when that cannot be
; read), to $Listeners as host:port, once. Stack: the copy's process id.
Function ${prefix}AddListener
  Exch $0
  Push $1
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  Push $0
  Call ${prefix}CommandLineOf
  Pop $R0
  StrCpy $R5 $InstalledOptions
  ${If} $R0 != ""
    ; The first argument is the program's path.
    Call ${prefix}NextArgument
    StrCpy $R5 $R0
  ${EndIf}
  Call ${prefix}FindServiceAddress
  Push " $Listeners"
  Push " $ServiceHost:$ServicePort "
  Call ${prefix}Find
  Pop $1
  ${If} $1 < 0
    StrCpy $Listeners "$Listeners$ServiceHost:$ServicePort "
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $1
  Pop $0
FunctionEnd

; The one path of a file, whatever path names it: short names, another drive letter for the same
; folder and links resolved, as the system opens it. Stack: path -> that path, or "" when it
; cannot be opened.
Function ${prefix}FinalPath
  Exch $0
  Push $1
  Push $2
  ; FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS
  System::Call "kernel32::CreateFileW(w r0, i 0, i 7, p 0, i 3, i 0x02000000, p 0) p .r1"
  StrCpy $0 ""
  ${If} $1 <> -1
    System::Call "kernel32::GetFinalPathNameByHandleW(p r1, w .r0, i ${NSIS_MAX_STRLEN}, i 0) i .r2"
    System::Call "kernel32::CloseHandle(p r1)"
    ${If} $2 = 0
    ${OrIf} $2 >= ${NSIS_MAX_STRLEN}
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Whether the program at host:port has an operation at the PIN pad: GET /ZELKA/Operacion answers the
; latest operation, "en curso" while it runs. WinHTTP is the system's HTTP client for services too:
; it works the same under SYSTEM as under a user, and goes to the program without any proxy.
; Anything but an answer (nothing listens, a version without the route) means no operation.
; Stack: host:port -> 1 or 0.
Function ${prefix}OperationInProgress
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrLen $1 $0
  ${Do}
    IntOp $1 $1 - 1
    StrCpy $2 $0 1 $1
  ${LoopUntil} $2 == ":"
  StrCpy $7 $0 $1
  IntOp $1 $1 + 1
  StrCpy $0 $0 "" $1
  StrCpy $6 ""
  System::Call "winhttp::WinHttpOpen(w '${PRODUCT_NAME} setup', i 1, p 0, p 0, i 0) p .r3"
  System::Call "winhttp::WinHttpSetTimeouts(p r3, i 5000, i 5000, i 5000, i 5000) i"
  System::Call "winhttp::WinHttpConnect(p r3, w r7, i r0, i 0) p .r4"
  System::Call "winhttp::WinHttpOpenRequest(p r4, w 'GET', w '/ZELKA/Operacion', p 0, p 0, p 0, i 0) p .r5"
  System::Call "winhttp::WinHttpSendRequest(p r5, p 0, i 0, p 0, i 0, i 0, p 0) i .r1"
  ${If} $1 <> 0
    System::Call "winhttp::WinHttpReceiveResponse(p r5, p 0) i .r1"
  ${EndIf}
  ${If} $1 <> 0
    ; WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER
    System::Call "winhttp::WinHttpQueryHeaders(p r5, i 0x20000013, p 0, *i .r2, *i 4, p 0) i .r1"
  ${EndIf}
  ${If} $1 <> 0
  ${AndIf} $2 = 200
    ; The state is among the answer's first members; a zeroed buffer keeps the text terminated.
    System::Alloc 1024
    Pop $1
    System::Call "winhttp::WinHttpReadData(p r5, p r1, i 1023, *i .r2) i"
    System::Call "*$1(&m1024 .r6)"
    System::Free $1
  ${EndIf}
  System::Call "winhttp::WinHttpCloseHandle(p r5)"
  System::Call "winhttp::WinHttpCloseHandle(p r4)"
  System::Call "winhttp::WinHttpCloseHandle(p r3)"
  StrCpy $0 0
  Push $6
  Push '"estado":"en curso"'
  Call ${prefix}Find
  Pop $1
  ${If} $1 >= 0
    StrCpy $0 1
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Asks every copy in $Listeners whether an operation is at its PIN pad, and logs each one that the
; log has not told yet. Stack: the listeners told -> those with an operation now.
Function ${prefix}AskCopies
  Exch $0
  Push $1
  Push $2
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $1 ""
  StrCpy $R0 $Listeners
  ${Do}
    Call ${prefix}NextArgument
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    Push $R1
    Call ${prefix}OperationInProgress
    Pop $2
    ${If} $2 = 1
      StrCpy $1 "$1$R1 "
      Push " $0"
      Push " $R1 "
      Call ${prefix}Find
      Pop $2
      ${If} $2 < 0
        Push "Hay una operación en curso en el PIN pad (http://$R1/ZELKA/Operacion): se espera a que termine, hasta 10 minutos."
        Call ${prefix}Log
      ${EndIf}
    ${EndIf}
  ${Loop}
  StrCpy $0 $1
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Logs the end of each operation that the log told and that no longer runs. Stack: the listeners
; told, those with an operation now, the seconds waited -> 1 when one ended, else 0.
Function ${prefix}LogEndedOperations
  Exch $2
  Exch
  Exch $1
  Exch 2
  Exch $0
  Push $3
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $3 0
  StrCpy $R0 $0
  ${Do}
    Call ${prefix}NextArgument
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    Push " $1"
    Push " $R1 "
    Call ${prefix}Find
    Pop $0
    ${If} $0 < 0
      Push "La operación en curso ha terminado tras $2 s (http://$R1/ZELKA/Operacion)."
      Call ${prefix}Log
      StrCpy $3 1
    ${EndIf}
  ${Loop}
  StrCpy $0 $3
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $3
  Exch
  Pop $2
  Exch
  Pop $1
  Exch $0
FunctionEnd

; Waits, up to 10 minutes, while a running copy of the installed program has a customer at the PIN
; pad: ending it then would cut the payment, and its answer would never reach the point of sale.
; The copies are looked for again in each round, so that a copy on another port or in another
; session, one started meanwhile, or a payment that starts on one while another ends is waited for.
Function ${prefix}WaitForOperations
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  ; $0 the listeners whose operation the log has told, $1 those with one in this round.
  StrCpy $0 ""
  System::Call "kernel32::GetTickCount() i .r2"
  ${Do}
    Call ${prefix}FindRunningCopies
    System::Call "kernel32::GetTickCount() i .r3"
    IntOp $3 $3 - $2
    IntOp $4 $3 / 1000
    Push $0
    Call ${prefix}AskCopies
    Pop $1
    Push $0
    Push $1
    Push $4
    Call ${prefix}LogEndedOperations
    Pop $5
    StrCpy $0 $1
    ${If} $1 == ""
      ${If} $5 = 1
        ; The journal ends an operation just before its answer goes out: a moment for the answer.
        Sleep 2000
      ${EndIf}
      ${Break}
    ${EndIf}
    ${If} $3 >= ${OPERATION_WAIT_MS}
      Push "La operación sigue en curso tras $4 s: se cierra el programa igualmente."
      Call ${prefix}Log
      ${Break}
    ${EndIf}
    Sleep 2000
  ${Loop}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Ends the running copies of the installed program by their process ids, in every session: the
; supervising process and its supervised child both run the program's file. Another round ends
; whatever a copy started while the last one ended. Sets $ProgramEnded when one ended.
Function ${prefix}EndCopies
  Push $0
  Push $1
  Push $2
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $1 0
  ${Do}
    Call ${prefix}FindRunningCopies
    ${If} $Copies == ""
    ${OrIf} $1 >= 5
      ${Break}
    ${EndIf}
    StrCpy $R0 $Copies
    ${Do}
      Call ${prefix}NextArgument
      ${If} $R1 == ""
        ${Break}
      ${EndIf}
      ; PROCESS_TERMINATE | SYNCHRONIZE
      System::Call "kernel32::OpenProcess(i 0x100001, i 0, i R1) p .r0"
      ${If} $0 <> 0
        ; Status 0, an end that was asked for, as Salir's: a supervising process started with
        ; -reiniciar does not start its serving copy again when that copy ends first.
        System::Call "kernel32::TerminateProcess(p r0, i 0) i .r2"
        System::Call "kernel32::WaitForSingleObject(p r0, i 5000) i"
        System::Call "kernel32::CloseHandle(p r0)"
        ${If} $2 <> 0
          StrCpy $ProgramEnded 1
          Push "Se cierra ${PROGRAM} (proceso $R1)."
          Call ${prefix}Log
        ${EndIf}
      ${EndIf}
    ${Loop}
    IntOp $1 $1 + 1
  ${Loop}
  ${If} $ProgramEnded = 1
    Push "${PROGRAM} estaba en marcha: se ha cerrado."
    Call ${prefix}Log
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Ends the running copies of the installed program once none has a customer at the PIN pad, and
; waits until its file can be replaced.
Function ${prefix}EndRunningProgram
  Call ${prefix}WaitForOperations
  Call ${prefix}EndCopies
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

; A little-endian number of the module $PeFile into $PeNumber; the error flag when the file ends
; first. Stack: offset, size in bytes.
Function ${prefix}PeRead
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  FileSeek $PeFile $0 SET
  StrCpy $PeNumber 0
  StrCpy $2 0
  ${While} $2 < $1
    FileReadByte $PeFile $3
    IntOp $0 $2 * 8
    IntOp $3 $3 << $0
    IntOp $PeNumber $PeNumber | $3
    IntOp $2 $2 + 1
  ${EndWhile}
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd

; The file offset of an address of the module's image, through its section table. Stack: address
; -> offset, or -1.
Function ${prefix}PeOffset
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 -1
  StrCpy $1 0
  ${While} $1 < $PeSections
    IntOp $2 $1 * 40
    IntOp $2 $2 + $PeSectionTable
    IntOp $3 $2 + 12
    Push $3
    Push 4
    Call ${prefix}PeRead
    StrCpy $3 $PeNumber
    IntOp $2 $2 + 16
    Push $2
    Push 4
    Call ${prefix}PeRead
    ; $3: the section's address, $PeNumber: its size in the file.
    ${If} $0 >= $3
      IntOp $3 $0 - $3
      ${If} $3 < $PeNumber
        IntOp $2 $2 + 4
        Push $2
        Push 4
        Call ${prefix}PeRead
        IntOp $4 $3 + $PeNumber
        ${Break}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${EndWhile}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Whether a file is the terminal simulator: a module whose export table names zelkaSimulador, an
; export that the maker's library does not have. The table is read from the file: the maker's
; library must never run inside the installer, and the x86 installer reads the same way as the x64
; one. Stack: path -> 1 or 0.
Function ${prefix}IsSimulator
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  ClearErrors
  FileOpen $PeFile $0 r
  IfErrors done
  Push 0
  Push 2
  Call ${prefix}PeRead
  IntCmp $PeNumber 0x5A4D 0 close close
  Push 0x3C
  Push 4
  Call ${prefix}PeRead
  StrCpy $1 $PeNumber
  Push $1
  Push 4
  Call ${prefix}PeRead
  IntCmp $PeNumber 0x4550 0 close close
  IntOp $2 $1 + 6
  Push $2
  Push 2
  Call ${prefix}PeRead
  StrCpy $PeSections $PeNumber
  IntOp $2 $1 + 20
  Push $2
  Push 2
  Call ${prefix}PeRead
  IntOp $PeSectionTable $1 + 24
  IntOp $PeSectionTable $PeSectionTable + $PeNumber
  ; The export table's entry in the optional header: PE32 (x86) and PE32+ (x64) differ.
  IntOp $2 $1 + 24
  Push $2
  Push 2
  Call ${prefix}PeRead
  ${If} $PeNumber = 0x10B
    IntOp $2 $1 + 120
  ${ElseIf} $PeNumber = 0x20B
    IntOp $2 $1 + 136
  ${Else}
    Goto close
  ${EndIf}
  Push $2
  Push 4
  Call ${prefix}PeRead
  IfErrors close
  ${If} $PeNumber = 0
  ${OrIf} $PeSections > 96
    Goto close
  ${EndIf}
  Push $PeNumber
  Call ${prefix}PeOffset
  Pop $1
  ${If} $1 < 0
    Goto close
  ${EndIf}
  IntOp $2 $1 + 24
  Push $2
  Push 4
  Call ${prefix}PeRead
  StrCpy $2 $PeNumber
  IntOp $3 $1 + 32
  Push $3
  Push 4
  Call ${prefix}PeRead
  Push $PeNumber
  Call ${prefix}PeOffset
  Pop $3
  IfErrors close
  ${If} $3 < 0
  ${OrIf} $2 > 65536
    Goto close
  ${EndIf}
  ${While} $2 > 0
    Push $3
    Push 4
    Call ${prefix}PeRead
    IfErrors close
    Push $PeNumber
    Call ${prefix}PeOffset
    Pop $1
    ${If} $1 >= 0
      FileSeek $PeFile $1 SET
      ; A longer name reads as more than the mark: it is not the mark.
      FileRead $PeFile $1 16
      ${If} $1 S== "${SIMULATOR_MARK}"
        StrCpy $4 1
        Goto close
      ${EndIf}
    ${EndIf}
    IntOp $3 $3 + 4
    IntOp $2 $2 - 1
  ${EndWhile}
  close:
  FileClose $PeFile
  done:
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Whether a value name is one of a list policy's entries: a number. Stack: name -> 1 or 0.
Function ${prefix}IsListEntry
  Exch $0
  ${If} $0 == ""
    StrCpy $0 0
  ${Else}
    Push $0
    Push "${DIGITS}"
    Call ${prefix}OnlyCharacters
    Pop $0
  ${EndIf}
  Exch $0
FunctionEnd

; The key above a key, or "" at the top. Stack: key -> parent.
Function ${prefix}ParentKey
  Exch $0
  Push $1
  Push $2
  StrLen $1 $0
  ${Do}
    IntOp $1 $1 - 1
    ${If} $1 <= 0
      StrCpy $1 0
      ${Break}
    ${EndIf}
    StrCpy $2 $0 1 $1
  ${LoopUntil} $2 == "\"
  StrCpy $0 $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Marks in the record each key on the way to the policy $Policy that does not exist yet, before the
; installer writes there: those, and only those, are the installer's to remove once empty.
Function ${prefix}RecordCreatedKeys
  Push $0
  Push $1
  Push $2
  StrLen $1 $Policy
  StrCpy $0 0
  ${Do}
    IntOp $0 $0 + 1
    StrCpy $2 $Policy 1 $0
    ${If} $2 == "\"
    ${OrIf} $0 >= $1
      StrCpy $2 $Policy $0
      ${PolicyView}
      ClearErrors
      EnumRegKey $2 HKLM "${POLICIES_KEY}\$2" 0
      ${If} ${Errors}
        StrCpy $2 $Policy $0
        ${RecordView}
        WriteRegDWORD HKLM "${POLICY_RECORD}\$2" "Created" 1
      ${EndIf}
    ${EndIf}
  ${LoopUntil} $0 >= $1
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Brings the list policy $Policy to $BrowserOrigins. What the installer wrote and is no longer given
; goes, unless someone changed it since; each origin that the list does not hold yet goes after its
; highest number (Chrome and Edge read every numbered value, gaps and all). Nothing else changes.
Function ${prefix}ApplyBrowserPolicy
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  StrCpy $0 "${POLICIES_KEY}\$Policy"
  StrCpy $1 "${POLICY_RECORD}\$Policy"
  ; What the installer wrote, as "number=origin " entries, read whole before any of it changes.
  StrCpy $2 ""
  StrCpy $3 0
  ${RecordView}
  ${Do}
    ClearErrors
    EnumRegValue $4 HKLM $1 $3
    ${If} ${Errors}
    ${OrIf} $4 == ""
      ${Break}
    ${EndIf}
    Push $4
    Call ${prefix}IsListEntry
    Pop $5
    ${If} $5 = 1
      ReadRegStr $5 HKLM $1 $4
      StrCpy $2 "$2$4=$5 "
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  ${Do}
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    Push $2
    Push " "
    Call ${prefix}Find
    Pop $3
    StrCpy $4 $2 $3
    IntOp $3 $3 + 1
    StrCpy $2 $2 "" $3
    Push $4
    Push "="
    Call ${prefix}Find
    Pop $3
    IntOp $5 $3 + 1
    StrCpy $5 $4 "" $5
    StrCpy $4 $4 $3
    ${PolicyView}
    ClearErrors
    ReadRegStr $6 HKLM $0 $4
    ${If} ${Errors}
    ${OrIf} $6 S!= $5
      Push "HKLM\$0: el valor $4 ya no es $5 (lo ha cambiado o quitado otro): se deja como está."
      Call ${prefix}Log
      ${RecordView}
      DeleteRegValue HKLM $1 $4
      ${Continue}
    ${EndIf}
    Push ",$BrowserOrigins,"
    Push ",$5,"
    Call ${prefix}Find
    Pop $6
    ${If} $6 < 0
      DeleteRegValue HKLM $0 $4
      Push "HKLM\$0: se quita $4 = $5."
      Call ${prefix}Log
      ${RecordView}
      DeleteRegValue HKLM $1 $4
    ${EndIf}
  ${Loop}
  StrCpy $2 "$BrowserOrigins,"
  ${Do}
    Push $2
    Push ","
    Call ${prefix}Find
    Pop $3
    ${If} $3 < 0
      ${Break}
    ${EndIf}
    StrCpy $4 $2 $3
    IntOp $3 $3 + 1
    StrCpy $2 $2 "" $3
    ${If} $4 == ""
      ${Continue}
    ${EndIf}
    ; $5: the value that already holds the origin, $6: the highest number.
    StrCpy $5 ""
    StrCpy $6 0
    StrCpy $3 0
    ${PolicyView}
    ${Do}
      ClearErrors
      EnumRegValue $7 HKLM $0 $3
      ${If} ${Errors}
      ${OrIf} $7 == ""
        ${Break}
      ${EndIf}
      ReadRegStr $8 HKLM $0 $7
      ${If} $8 == $4
      ${AndIf} $5 == ""
        StrCpy $5 $7
      ${EndIf}
      Push $7
      Call ${prefix}IsListEntry
      Pop $8
      ${If} $8 = 1
      ${AndIf} $7 > $6
        StrCpy $6 $7
      ${EndIf}
      IntOp $3 $3 + 1
    ${Loop}
    ${If} $5 != ""
      ${RecordView}
      ReadRegStr $7 HKLM $1 $5
      ${If} $7 == $4
        Push "HKLM\$0: se mantiene $5 = $4."
      ${Else}
        Push "HKLM\$0: $4 ya está en el valor $5: no se añade."
      ${EndIf}
      Call ${prefix}Log
      ${Continue}
    ${EndIf}
    IntOp $6 $6 + 1
    Call ${prefix}RecordCreatedKeys
    ${PolicyView}
    WriteRegStr HKLM $0 $6 $4
    ${RecordView}
    WriteRegStr HKLM $1 $6 $4
    Push "HKLM\$0: se añade $6 = $4."
    Call ${prefix}Log
  ${Loop}
  ${RecordView}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Removes, from the policy $Policy upwards, the keys that the installer created and that are empty
; now, and then the parts of the record that hold nothing any more.
Function ${prefix}RemoveCreatedKeys
  Push $0
  Push $1
  StrCpy $0 $Policy
  ${Do}
    ${RecordView}
    ReadRegDWORD $1 HKLM "${POLICY_RECORD}\$0" "Created"
    ${If} $1 <> 1
      ${Break}
    ${EndIf}
    ${PolicyView}
    ClearErrors
    EnumRegKey $1 HKLM "${POLICIES_KEY}\$0" 0
    ${IfNot} ${Errors}
      DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${POLICIES_KEY}\$0"
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      Push "HKLM\${POLICIES_KEY}\$0: la clave, creada por el instalador, ha quedado vacía: se quita."
      Call ${prefix}Log
    ${EndIf}
    ${RecordView}
    DeleteRegValue HKLM "${POLICY_RECORD}\$0" "Created"
    Push $0
    Call ${prefix}ParentKey
    Pop $0
  ${LoopUntil} $0 == ""
  ${RecordView}
  StrCpy $0 $Policy
  ${Do}
    ClearErrors
    DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${POLICY_RECORD}\$0"
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    Push $0
    Call ${prefix}ParentKey
    Pop $0
  ${LoopUntil} $0 == ""
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "${POLICY_RECORD}"
  Pop $1
  Pop $0
FunctionEnd

; Sets $PolicyView64: whether this is 64-bit Windows, which a 64-bit installer knows as it is built.
Function ${prefix}FindPolicyView
  !if ${NSIS_PTR_SIZE} > 4
    StrCpy $PolicyView64 1
  !else
    StrCpy $PolicyView64 0
    ${If} ${IsWow64}
      StrCpy $PolicyView64 1
    ${EndIf}
  !endif
FunctionEnd

; Brings Chrome's and Edge's policies to $BrowserOrigins; "" withdraws what the installer wrote.
; Every list first, then the empty keys, so that a key that two lists share goes after both.
Function ${prefix}ApplyBrowserPolicies
  Push $0
  Push $1
  Push $2
  Call ${prefix}FindPolicyView
  ${ForEach} $2 0 1 + 1
    StrCpy $0 "${BROWSER_POLICIES} "
    ${Do}
      Push $0
      Push " "
      Call ${prefix}Find
      Pop $1
      ${If} $1 < 0
        ${Break}
      ${EndIf}
      StrCpy $Policy $0 $1
      IntOp $1 $1 + 1
      StrCpy $0 $0 "" $1
      ${If} $2 = 0
        Call ${prefix}ApplyBrowserPolicy
      ${Else}
        Call ${prefix}RemoveCreatedKeys
      ${EndIf}
    ${Loop}
  ${Next}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

!macroend
!insertmacro DEFINE_SHARED_FUNCTIONS ""
!insertmacro DEFINE_SHARED_FUNCTIONS "un."

; ---------------------------------------------------------------------------------------------

Section "${PRODUCT_NAME}" SectionProgram
  SectionIn RO
  CreateDirectory "$INSTDIR"
  Push "Instalación de ${PRODUCT_NAME} ${VERSION} en $INSTDIR."
  Call Log
  Call RefuseForeignLibrary
  Call ComposeRunOptions
  Call ComposeMetricsOption
  ; Before the program is ended: a folder that cannot be protected leaves it running.
  Call ProtectFolder
  ; After: a metrics folder inside the install folder keeps its own grant.
  Call PrepareMetricsFolder
  Call EndRunningProgram
  SetOutPath "$INSTDIR"
  File "${PAYLOAD}/${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" $RunOptions
  ${If} $RunOptions == ""
    WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT_NAME}" '"$INSTDIR\${PROGRAM}"'
  ${Else}
    WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT_NAME}" '"$INSTDIR\${PROGRAM}" $RunOptions'
  ${EndIf}
  Call WriteBrowserPolicies
SectionEnd

Section /o "Simulador (solo pruebas)" SectionSimulator
  SetOutPath "$INSTDIR"
  File "${PAYLOAD}/${LIBRARY}"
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
  ; Earlier versions remembered here that they had installed the simulator; the file itself says so now.
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "SimulatorInstalled"
  ; Written on every install, so that an upgrade to another folder points the source there.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\${PROGRAM}"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" ${EVENT_TYPES_SUPPORTED}
  Call StartAgain
SectionEnd

; Without the terminal maker's library the program serves no operation: the log and the last page say
; where to put it (the simulator is only for demo tills).
Section "-LibraryCheck"
  ${IfNot} ${FileExists} "$INSTDIR\${LIBRARY}"
    StrCpy $LibraryMissing 1
    Push "Falta ${LIBRARY} en $INSTDIR: copie ahí la librería del fabricante del terminal. Sin ella, ${PROGRAM} no puede operar con el terminal."
    Call Log
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------------------------
; The point of sale's origins.

; Why the install is refused, in the install log and, since the install folder may not exist yet
; (a silent first install leaves nothing else to read), in the temporary folder's log. Stack: the line.
Function LogRefusal
  Exch $0
  Push $0
  Call Log
  Push "$TEMP\${REFUSAL_LOG}"
  Push "$0 (instalación en $INSTDIR)"
  Call AppendLine
  Pop $0
FunctionEnd

; Reads /SIMULADOR, /ORIGINS=<list> and /METRICAS=<folder> (quoted when they hold blanks) from the
; command line.
Function ReadCommandLine
  ${GetParameters} $R0
  ${Do}
    Call NextArgument
    ${If} $R2 == ""
      ${Break}
    ${EndIf}
    ${If} $R1 == "/SIMULADOR"
      !insertmacro SelectSection ${SectionSimulator}
    ${EndIf}
    StrCpy $R3 $R1 9
    ${If} $R3 == "/ORIGINS="
      StrCpy $Origins $R1 "" 9
      StrCpy $OriginsChosen 1
    ${EndIf}
    StrCpy $R3 $R1 10
    ${If} $R3 == "/METRICAS="
      StrCpy $MetricsFolder $R1 "" 10
      StrCpy $MetricsChosen 1
    ${EndIf}
  ${Loop}
FunctionEnd

; The list without blanks, so that it needs no quotes in the Run value. Stack: list -> list.
Function WithoutBlanks
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 ""
  StrCpy $2 0
  ${Do}
    StrCpy $3 $0 1 $2
    ${If} $3 == ""
      ${Break}
    ${EndIf}
    ${If} $3 != " "
    ${AndIf} $3 != "$\t"
      StrCpy $1 "$1$3"
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Whether one entry is an origin as the program takes it: null, or scheme://host[:port], the scheme
; a letter and then letters, digits, + - or ., the host without / ? # @ or quotes, the port digits
; (a trailing / is allowed, as the program drops it). Stack: entry -> 1 or 0.
Function IsOrigin
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  StrCpy $1 $0 1 -1
  ${If} $1 == "/"
    StrCpy $0 $0 -1
  ${EndIf}
  ${If} $0 == "null"
    StrCpy $3 1
    Goto done
  ${EndIf}
  Push $0
  Push "://"
  Call Find
  Pop $1
  ${If} $1 < 1
    Goto done
  ${EndIf}
  StrCpy $2 $0 1
  Push $2
  Push "${LETTERS}"
  Call OnlyCharacters
  Pop $2
  ${If} $2 = 0
    Goto done
  ${EndIf}
  StrCpy $2 $0 $1
  Push $2
  Push "${LETTERS}${DIGITS}+-."
  Call OnlyCharacters
  Pop $2
  ${If} $2 = 0
    Goto done
  ${EndIf}
  IntOp $1 $1 + 3
  StrCpy $0 $0 "" $1
  ; $0: the authority, host[:port] or [v6 host][:port].
  ${ForEach} $1 0 4 + 1
    StrCpy $2 '/?#@"' 1 $1
    Push $0
    Push $2
    Call Find
    Pop $2
    ${If} $2 >= 0
      Goto done
    ${EndIf}
  ${Next}
  StrCpy $1 $0 1
  ${If} $1 == "["
    Push $0
    Push "]"
    Call Find
    Pop $1
    ${If} $1 < 0
      Goto done
    ${EndIf}
    IntOp $1 $1 + 1
  ${Else}
    Push $0
    Push ":"
    Call Find
    Pop $1
    ${If} $1 < 0
      StrLen $1 $0
    ${EndIf}
  ${EndIf}
  StrCpy $2 $0 $1
  ${If} $2 == ""
  ${OrIf} $2 == "[]"
    Goto done
  ${EndIf}
  StrCpy $0 $0 "" $1
  ${If} $0 != ""
    StrCpy $1 $0 1
    StrCpy $0 $0 "" 1
    ${If} $1 != ":"
    ${OrIf} $0 == ""
      Goto done
    ${EndIf}
    Push $0
    Push "${DIGITS}"
    Call OnlyCharacters
    Pop $3
    Goto done
  ${EndIf}
  StrCpy $3 1
  done:
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; The first entry of $Origins that is not an origin, or "" when the list is good: * alone, or
; origins separated by commas, or nothing. The program refuses to start with a bad list, so the
; installer never writes one. Stack: -> entry.
Function BadOrigin
  Push $0
  Push $1
  Push $2
  StrCpy $0 $Origins
  StrCpy $2 ""
  ${If} $0 != "*"
    ${Do}
      Push $0
      Push ","
      Call Find
      Pop $1
      ${If} $1 < 0
        StrLen $1 $0
      ${EndIf}
      StrCpy $2 $0 $1
      IntOp $1 $1 + 1
      StrCpy $0 $0 "" $1
      ${If} $2 != ""
        Push $2
        Call IsOrigin
        Pop $1
        ${If} $1 = 0
          ${Break}
        ${EndIf}
      ${EndIf}
      StrCpy $2 ""
    ${LoopUntil} $0 == ""
  ${EndIf}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function OriginsPage
  !insertmacro MUI_HEADER_TEXT "Páginas web del punto de venta" \
    "Qué páginas web abiertas en esta caja pueden usar el terminal de pago."
  nsDialogs::Create 1018
  Pop $0
  StrCpy $0 "Escriba los orígenes del punto de venta web, separados por comas, tal como los muestra "
  StrCpy $0 "$0location.origin en la página (esquema, nombre y puerto), por ejemplo:$\r$\n"
  StrCpy $0 "$0https://tpv.ejemplo.com,http://localhost:8080$\r$\n$\r$\n"
  StrCpy $0 "$0Vacío: ninguna página web puede usar el terminal; solo los programas de esta caja.$\r$\n$\r$\n"
  StrCpy $0 "$0* : cualquier página web, también cualquier otro sitio que se abra en la caja, que podría "
  StrCpy $0 "$0cobrar, devolver o cancelar con el terminal."
  ${NSD_CreateLabel} 0 0 100% 84u $0
  Pop $0
  ${NSD_CreateText} 0 90u 100% 12u $Origins
  Pop $OriginsField
  nsDialogs::Show
FunctionEnd

Function OriginsPageLeave
  ${NSD_GetText} $OriginsField $0
  Push $0
  Call WithoutBlanks
  Pop $Origins
  Call BadOrigin
  Pop $0
  ${If} $0 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "$\"$0$\" no es un origen web (esquema://nombre[:puerto], null, o * solo)."
    Abort
  ${EndIf}
  StrCpy $OriginsChosen 1
FunctionEnd

; The options of the Run value: the installed ones on an upgrade that names no origins, else those
; with the chosen origins in place of theirs. A first install adds -reiniciar (the program starts its
; service again after a crash); an upgrade keeps it, or keeps it away when a technician removed it.
Function ComposeRunOptions
  ${If} $OriginsChosen != 1
    StrCpy $RunOptions $InstalledOptions
    StrCpy $R5 $RunOptions
    StrCpy $R6 "origins"
    Call FindOption
    ${If} ${Errors}
      Push "Actualización sin /ORIGINS=: se conservan las opciones instaladas ($\"$RunOptions$\"), sin -origins: cualquier página web puede usar el terminal."
    ${Else}
      Push "Actualización sin /ORIGINS=: se conservan las opciones instaladas ($\"$RunOptions$\")."
    ${EndIf}
    Call Log
    Return
  ${EndIf}
  StrCpy $R5 $InstalledOptions
  StrCpy $R6 "origins"
  Call FindOption
  ${If} $R8 == ""
    StrCpy $RunOptions "-origins=$Origins"
  ${Else}
    StrCpy $RunOptions "$R8 -origins=$Origins"
  ${EndIf}
  ${If} $RunValueFound != 1
    StrCpy $RunOptions "$RunOptions -reiniciar"
  ${EndIf}
  ${If} $Origins == ""
    Push "Orígenes web: ninguno; solo los programas de la caja pueden usar el terminal. Opciones: $RunOptions"
  ${ElseIf} $Origins == "*"
    Push "Orígenes web: * (cualquier página web puede usar el terminal). Opciones: $RunOptions"
  ${Else}
    Push "Orígenes web: $Origins. Opciones: $RunOptions"
  ${EndIf}
  Call Log
FunctionEnd

; ---------------------------------------------------------------------------------------------
; The metrics file.

; /METRICAS=<folder> puts -metricas "<folder>" in the Run value's options in place of an installed
; one (an empty folder takes it away); without it an upgrade keeps the installed one, whose folder is
; then prepared again. A final backslash goes: before the closing quote it would escape it.
Function ComposeMetricsOption
  StrCpy $R5 $RunOptions
  StrCpy $R6 "metricas"
  Call FindOption
  ${If} $MetricsChosen != 1
    ${IfNot} ${Errors}
      StrCpy $MetricsFolder $R7
    ${EndIf}
    Return
  ${EndIf}
  ${Do}
    StrCpy $R3 $MetricsFolder 1 -1
    ${If} $R3 != "\"
      ${Break}
    ${EndIf}
    StrCpy $MetricsFolder $MetricsFolder -1
  ${Loop}
  StrCpy $RunOptions $R8
  ${If} $MetricsFolder == ""
    Push "Métricas: ninguna (/METRICAS= vacío). Opciones: $RunOptions"
  ${Else}
    ${If} $RunOptions != ""
      StrCpy $RunOptions "$RunOptions "
    ${EndIf}
    StrCpy $RunOptions '$RunOptions-metricas "$MetricsFolder"'
    Push "Métricas en $MetricsFolder. Opciones: $RunOptions"
  ${EndIf}
  Call Log
FunctionEnd

; The metrics folder, made, and modify for the tills' users (Users, by its SID), whose programs
; write the file. A folder that cannot be granted is logged, not fatal: payments do not need it.
Function PrepareMetricsFolder
  ${If} $MetricsFolder == ""
    Return
  ${EndIf}
  CreateDirectory "$MetricsFolder"
  Push '"$SYSDIR\icacls.exe" "$MetricsFolder" /grant *S-1-5-32-545:(OI)(CI)M /Q'
  Call RunLogged
  ${If} ${Errors}
    Push "No se pudo dar a los usuarios permiso de escritura en $MetricsFolder: el programa no podrá escribir allí sus métricas."
    Call Log
  ${EndIf}
FunctionEnd

; The origins of the Run value's options go into the browsers' policies, so that their pages reach
; the program without the browser asking the cashier. Every page (*, or no -origins) goes nowhere:
; a policy with * would let every site reach the till; neither does null, which no policy can name.
Function WriteBrowserPolicies
  StrCpy $R5 $RunOptions
  StrCpy $R6 "origins"
  Call FindOption
  ${If} ${Errors}
    StrCpy $R7 "*"
  ${EndIf}
  StrCpy $BrowserOrigins ""
  ${If} $R7 == "*"
    Push "Cualquier página web puede usar el terminal: no se escriben políticas de Chrome ni de Edge (con * dejarían a cualquier sitio llegar a esta caja)."
    Call Log
  ${Else}
    StrCpy $R0 "$R7,"
    ${Do}
      Push $R0
      Push ","
      Call Find
      Pop $R1
      ${If} $R1 < 0
        ${Break}
      ${EndIf}
      StrCpy $R2 $R0 $R1
      IntOp $R1 $R1 + 1
      StrCpy $R0 $R0 "" $R1
      ${If} $R2 == "null"
        Push "null (páginas abiertas desde un archivo) no es un sitio que una política de navegador pueda nombrar: no se escribe."
        Call Log
      ${ElseIf} $R2 != ""
        ${If} $BrowserOrigins == ""
          StrCpy $BrowserOrigins $R2
        ${Else}
          StrCpy $BrowserOrigins "$BrowserOrigins,$R2"
        ${EndIf}
      ${EndIf}
    ${Loop}
    Call FindPolicyView
    ${If} $BrowserOrigins == ""
      Push "Ningún origen web que nombrar: no se escriben políticas de Chrome ni de Edge."
    ${ElseIf} $PolicyView64 = 1
      Push "Políticas de Chrome y Edge, en la vista de 64 bits del registro, para: $BrowserOrigins"
    ${Else}
      Push "Políticas de Chrome y Edge para: $BrowserOrigins"
    ${EndIf}
    Call Log
  ${EndIf}
  Call ApplyBrowserPolicies
FunctionEnd

; ---------------------------------------------------------------------------------------------
; The folder, the simulator and the start.

; Whether $INSTDIR, as Windows resolves it (.. and short names), is under a program files folder.
; Stack: -> 1 or 0.
Function IsUnderProgramFiles
  Push $0
  Push $1
  Push $2
  System::Call "kernel32::GetFullPathNameW(w '$INSTDIR', i ${NSIS_MAX_STRLEN}, w .r0, p 0) i"
  System::Call "kernel32::GetLongPathNameW(w r0, w .r1, i ${NSIS_MAX_STRLEN}) i .r2"
  ${If} $2 <> 0
    StrCpy $0 $1
  ${EndIf}
  StrCpy $1 0
  ${ForEach} $R0 32 64 + 32
    ${If} $R0 = 32
      StrCpy $R1 "$PROGRAMFILES32\"
    ${Else}
      StrCpy $R1 "$PROGRAMFILES64\"
    ${EndIf}
    StrLen $R2 $R1
    StrCpy $R3 $0 $R2
    ${If} $R3 == $R1
      StrCpy $1 1
    ${EndIf}
  ${Next}
  StrCpy $0 $1
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Runs a command of the system and logs it exactly, with its exit code and output; the error flag
; when it fails. Stack: command.
Function RunLogged
  Exch $0
  Push $1
  Push $2
  nsExec::ExecToStack $0
  Pop $1
  Pop $2
  ${If} $2 == ""
    Push "Ejecutado: $0 (código de salida $1)"
  ${Else}
    Push "Ejecutado: $0 (código de salida $1): $2"
  ${EndIf}
  Call Log
  ClearErrors
  ${If} $1 != 0
    SetErrors
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Outside the program files folder a folder inherits what its parent allows, often write for every
; user, while the all-users Run value starts the program from it at everyone's log-on,
; administrators' too, and the maker's library beside it sees every payment. It gets the program
; files folder's ACL from the system's own icacls (by SIDs, which every language of Windows knows):
; administrators and SYSTEM full control, users read and execute, nothing inherited, everything
; below inheriting only that, and Administrators as owner, so that the user who made the folder
; cannot change it back.
Function ProtectFolder
  Push $0
  Call IsUnderProgramFiles
  Pop $0
  ${If} $0 = 1
    Pop $0
    Return
  ${EndIf}
  Push "$INSTDIR no está en la carpeta de archivos de programa: se le da su ACL."
  Call Log
  Push '"$SYSDIR\icacls.exe" "$INSTDIR" /reset /T /C /Q'
  Call RunLogged
  ${IfNot} ${Errors}
    Push '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'
    Call RunLogged
  ${EndIf}
  ${IfNot} ${Errors}
    Push '"$SYSDIR\icacls.exe" "$INSTDIR" /setowner *S-1-5-32-544 /T /C /Q'
    Call RunLogged
  ${EndIf}
  ${If} ${Errors}
    Push "No se pudieron poner los permisos de $INSTDIR: no se instala en esa carpeta."
    Call LogRefusal
    MessageBox MB_ICONSTOP|MB_OK "No se pudieron poner los permisos de $INSTDIR (ver ${INSTALL_LOG}): no se instala en esa carpeta." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Pop $0
FunctionEnd

; The simulator never replaces a library that is not the simulator: in a shop that file is the
; terminal maker's.
Function RefuseForeignLibrary
  ${IfNot} ${SectionIsSelected} ${SectionSimulator}
  ${OrIfNot} ${FileExists} "$INSTDIR\${LIBRARY}"
    Return
  ${EndIf}
  Push "$INSTDIR\${LIBRARY}"
  Call IsSimulator
  Pop $0
  ${If} $0 = 0
    Push "$INSTDIR\${LIBRARY} no es el simulador (es la librería del fabricante del terminal): el simulador no la reemplaza. No se instala nada."
    Call LogRefusal
    MessageBox MB_ICONSTOP|MB_OK "$INSTDIR\${LIBRARY} no es el simulador: es la librería del fabricante del terminal, y el simulador no la reemplaza." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

; Whether the installer runs as SYSTEM (a deployment tool's service), which cannot reach the
; user's session. Stack: -> 1 or 0.
Function IsLocalSystem
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  System::Call "advapi32::OpenProcessToken(p -1, i 8, *p .r0) i .r1"
  ${If} $1 <> 0
    System::Alloc 256
    Pop $1
    System::Call "advapi32::GetTokenInformation(p r0, i 1, p r1, i 256, *i .r2) i .r2"
    ${If} $2 <> 0
      System::Call "*$1(p .r2)"
      ; WinLocalSystemSid
      System::Call "advapi32::IsWellKnownSid(p r2, i 22) i .r3"
    ${EndIf}
    System::Free $1
    System::Call "kernel32::CloseHandle(p r0)"
  ${EndIf}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; The program as the user's shell starts it: explorer hands the Start-menu entry (the program with
; the Run value's options) to the shell of the signed-in user, which starts it as that user without
; elevation, in that user's session, so that the shell's messages to its tray icon reach it.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "${SHORTCUT}"'
  StrCpy $ProgramStarted 1
FunctionEnd

; A program that the install ended is started again; under SYSTEM there is no user's shell to ask,
; so the next log-on starts it and the exit code says so.
Function StartAgain
  ${If} $ProgramEnded != 1
    Return
  ${EndIf}
  Call IsLocalSystem
  Pop $0
  ${If} $0 = 1
    Push "El instalador se ejecuta como SYSTEM y no llega a la sesión del usuario: ${PROGRAM} se iniciará en el próximo inicio de sesión (código de salida ${ERROR_SUCCESS_REBOOT_REQUIRED})."
    Call Log
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
    Return
  ${EndIf}
  Push "Se inicia de nuevo ${PROGRAM} en la sesión del usuario: $\"$WINDIR\explorer.exe$\" $\"${SHORTCUT}$\""
  Call Log
  Call StartProgram
FunctionEnd

Function FinishPageShow
  ${If} $LibraryMissing = 1
    ${NSD_SetText} $mui.FinishPage.Text "${PRODUCT_NAME} se ha instalado, pero falta ${LIBRARY} en $INSTDIR: copie ahí la librería del fabricante del terminal. Sin ella no se puede operar con el terminal.$\r$\n$\r$\nPresione Terminar para cerrar este asistente."
  ${EndIf}
  ${If} $ProgramStarted = 1
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------

Function .onInit
  SetShellVarContext all
  Call ReadInstalledOptions
  Call ReadCommandLine
  ${If} $OriginsChosen = 1
    Push $Origins
    Call WithoutBlanks
    Pop $Origins
    Call BadOrigin
    Pop $0
    ${If} $0 != ""
      Push "/ORIGINS=: $\"$0$\" no es un origen web (esquema://nombre[:puerto], null, o * solo). No se instala nada."
      Call LogRefusal
      MessageBox MB_ICONSTOP|MB_OK "/ORIGINS=: $\"$0$\" no es un origen web (esquema://nombre[:puerto], null, o * solo). No se instala nada." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${ElseIf} $RunValueFound = 1
    ; The page shows what the installed program serves: without -origins, every page.
    StrCpy $R5 $InstalledOptions
    StrCpy $R6 "origins"
    Call FindOption
    StrCpy $Origins $R7
    ${If} ${Errors}
      StrCpy $Origins "*"
    ${EndIf}
  ${Else}
    StrCpy $OriginsChosen 1
  ${EndIf}
FunctionEnd

; The log and any other file of the program live in each user's home folder: they stay.
Section "Uninstall"
  SetShellVarContext all
  Call un.ReadInstalledOptions
  Call un.EndRunningProgram
  ; Before the install log goes, so that the log never comes back into a folder that stays.
  StrCpy $BrowserOrigins ""
  Call un.ApplyBrowserPolicies
  Push "$INSTDIR\${LIBRARY}"
  Call un.IsSimulator
  Pop $0
  ${If} $0 = 1
    Delete "$INSTDIR\${LIBRARY}"
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$INSTDIR\${INSTALL_LOG}"
  ; A folder that still holds the maker's library stays, with it.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT_NAME}"
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
