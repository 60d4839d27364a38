; The ZELKA proxy installer. installer/CMakeLists.txt passes VERSION, PRODUCT_NAME, PUBLISHER,
; TARGET (x86-unicode or amd64-unicode), PAYLOAD (the build folder that holds proxyzelka.exe, the
; installers' helper proxyzelka-setup-helper.exe and the simulator dllZelkaLatente.dll), ICON and
; OUTFILE; installer/Dist.cmake, for a signed release, also SIGN.
;
; Command line: /S silent; /ORIGINS=<list> the point of sale's web origins, comma-separated (empty:
; no web page, only programs; * : every page); /SIMULADOR also installs the terminal simulator (demo
; tills only); /METRICAS=<folder> the folder of the program's metrics file for windows_exporter's
; textfile collector (made, the tills' users may write it; empty: none); /D=<folder> another folder
; (last, unquoted). Named origins also go into Chrome's and Edge's machine policies that let them
; reach this till's addresses without asking the user.
; A first install starts the program with -reiniciar; an upgrade keeps the installed options, and
; -metricas unless /METRICAS= names another folder.
;
; The program's rules (origins, options, where a copy answers and whether a customer is at its PIN
; pad, which library is the simulator) and the browsers' policies are the helper's, built from the
; program's sources and shipped beside it: this script asks it and keeps what only an installer does.
;
; Exit codes: 0 installed; 1 cancelled; 2 refused or failed (a list that is not of origins, options
; that the program would not read whole, the simulator over a library that is not the simulator, a
; folder that could not be protected);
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
!include TextFunc.nsh
!include nsDialogs.nsh
!include WinMessages.nsh
!include x64.nsh

!define PROGRAM "proxyzelka.exe"
!define HELPER "proxyzelka-setup-helper.exe"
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
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010
; The helper's exit statuses, compared as text (a helper that could not run answers "error"): yes
; (or done), no; end-copies's "ended, a customer still at the PIN pad".
!define YES 0
!define NO 1
!define ENDED_DURING_PAYMENT 3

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

Var Helper            ; the helper this script asks: its own copy, or the installed one for the uninstall
Var Origins           ; the point of sale's origins, from the page or /ORIGINS=
Var OriginsChosen     ; 1 when the page or /ORIGINS= named them; else an upgrade keeps the options
Var MetricsFolder     ; the folder of the metrics file, from /METRICAS= or the installed -metricas
Var MetricsChosen     ; 1 when /METRICAS= was given
Var RunOptions        ; the options that the Run value and the Start-menu entry start the program with
Var OriginsField
Var ProgramEnded      ; 1 when this install ended a running copy of the program
Var ProgramStarted    ; 1 when this install started it again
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

; Asks the helper: runs it with the arguments, each quoted where it may hold blanks. Stack: the
; arguments -> its line, then its exit status on top ("error" when it could not run).
Function ${prefix}Ask
  Exch $0
  Push $1
  nsExec::ExecToStack '"$Helper" $0'
  Pop $0
  Pop $1
  ${TrimNewLines} $1 $1
  Exch $1
  Exch
  Exch $0
FunctionEnd

; Ends the running copies of the installed program, in every session, once none has a customer at
; the PIN pad (ending it then would cut the payment, and its answer would never reach the point of
; sale), and waits until its file can be replaced. Sets $ProgramEnded when one ended.
Function ${prefix}EndRunningProgram
  Push 'payment-waiting "$INSTDIR\${PROGRAM}"'
  Call ${prefix}Ask
  Pop $0
  Pop $1
  ${If} $0 == ${YES}
    Push "Hay una operación en curso en el PIN pad ($1): se espera a que termine, hasta 10 minutos."
    Call ${prefix}Log
  ${EndIf}
  System::Call "kernel32::GetTickCount() i .r2"
  Push 'end-copies "$INSTDIR\${PROGRAM}"'
  Call ${prefix}Ask
  Pop $3
  Pop $4
  System::Call "kernel32::GetTickCount() i .r5"
  IntOp $5 $5 - $2
  IntOp $5 $5 / 1000
  ${If} $3 == ${ENDED_DURING_PAYMENT}
    Push "La operación sigue en curso tras $5 s: se cierra el programa igualmente."
    Call ${prefix}Log
  ${ElseIf} $0 == ${YES}
    Push "La operación en curso ha terminado tras $5 s ($1)."
    Call ${prefix}Log
  ${EndIf}
  ${If} $3 == ${YES}
  ${OrIf} $3 == ${ENDED_DURING_PAYMENT}
    StrCpy $ProgramEnded 1
    Push "Se cierra ${PROGRAM}: $4"
    Call ${prefix}Log
    Push "${PROGRAM} estaba en marcha: se ha cerrado."
    Call ${prefix}Log
  ${EndIf}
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

; Brings Chrome's and Edge's policies to an -origins list; none takes back what the installer wrote.
; Stack: the list.
Function ${prefix}ApplyBrowserPolicies
  Exch $0
  Push $1
  Push 'browser-policies "$0"'
  Call ${prefix}Ask
  Pop $0
  Pop $1
  Push "Políticas de Chrome y Edge: $1"
  Call ${prefix}Log
  Pop $1
  Pop $0
FunctionEnd

; Whether a file is the terminal simulator, from its export table: the maker's library must never
; run inside the installer. Stack: path -> 1 or 0.
Function ${prefix}IsSimulator
  Exch $0
  Push $1
  Push 'is-simulator "$0"'
  Call ${prefix}Ask
  Pop $0
  Pop $1
  ${If} $0 == ${YES}
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  Pop $1
  Exch $0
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
  ; Before the program is ended: a folder that cannot be protected leaves it running.
  Call ProtectFolder
  ; After: a metrics folder inside the install folder keeps its own grant.
  Call PrepareMetricsFolder
  Call EndRunningProgram
  SetOutPath "$INSTDIR"
  File "${PAYLOAD}/${PROGRAM}"
  File "${PAYLOAD}/${HELPER}"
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
; The point of sale's origins and the options of the start at log-on.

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
; setup's own command line: blanks separate its switches, double quotes group blanks and are dropped.
Function ReadCommandLine
  ${GetParameters} $R0
  StrCpy $R0 "$R0 "
  StrCpy $R1 ""
  StrCpy $R2 0
  ${Do}
    StrCpy $R3 $R0 1
    StrCpy $R0 $R0 "" 1
    ${If} $R3 == '"'
      IntOp $R2 1 - $R2
    ${ElseIf} $R3 != " "
    ${OrIf} $R2 = 1
      StrCpy $R1 "$R1$R3"
    ${Else}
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
      StrCpy $R1 ""
    ${EndIf}
  ${LoopUntil} $R0 == ""
FunctionEnd

; Whether a typed list is one that the program takes as -origins; it becomes $Origins without its
; blanks, so that it needs no quotes in the Run value. Stack: list -> "" or the entry it refuses
; (the whole list when the helper could not say).
Function CheckOrigins
  Exch $0
  Push $1
  Push $2
  Push 'check-origins "$0"'
  Call Ask
  Pop $1
  Pop $2
  ${If} $1 == ${YES}
    StrCpy $Origins $2
    StrCpy $0 ""
  ${ElseIf} $2 != ""
    StrCpy $0 $2
  ${EndIf}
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
  Call CheckOrigins
  Pop $0
  ${If} $0 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "$\"$0$\" no es un origen web (esquema://nombre[:puerto], null, o * solo)."
    Abort
  ${EndIf}
  StrCpy $OriginsChosen 1
FunctionEnd

; The options of the Run value, from the helper: the installed ones with the chosen origins and
; metrics folder in their place; -reiniciar on a first install. A line that the program would not
; read whole is refused. A final backslash of the folder goes: before the closing quote it would
; escape it.
Function ComposeRunOptions
  StrCpy $0 ""
  ${If} $OriginsChosen = 1
    StrCpy $0 '"--origins=$Origins"'
  ${EndIf}
  ${If} $MetricsChosen = 1
    ${Do}
      StrCpy $1 $MetricsFolder 1 -1
      ${If} $1 != "\"
        ${Break}
      ${EndIf}
      StrCpy $MetricsFolder $MetricsFolder -1
    ${Loop}
    StrCpy $0 '$0 "--metricas=$MetricsFolder"'
  ${EndIf}
  Push "run-options $0"
  Call Ask
  Pop $1
  Pop $RunOptions
  ${If} $1 != ${YES}
  ${AndIf} $1 != ${NO}
    Push "Opciones de inicio: $RunOptions. No se instala nada."
    Call LogRefusal
    MessageBox MB_ICONSTOP|MB_OK "Opciones de inicio: $RunOptions. No se instala nada." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Push "origins"
  Call OptionValue
  Pop $0
  ${If} $1 == ${NO}
  ${AndIf} ${Errors}
    Push "Actualización sin /ORIGINS=: se conservan las opciones instaladas ($\"$RunOptions$\"), sin -origins: cualquier página web puede usar el terminal."
  ${ElseIf} $1 == ${NO}
    Push "Actualización sin /ORIGINS=: se conservan las opciones instaladas ($\"$RunOptions$\")."
  ${ElseIf} $Origins == ""
    Push "Orígenes web: ninguno; solo los programas de la caja pueden usar el terminal. Opciones: $RunOptions"
  ${ElseIf} $Origins == "*"
    Push "Orígenes web: * (cualquier página web puede usar el terminal). Opciones: $RunOptions"
  ${Else}
    Push "Orígenes web: $Origins. Opciones: $RunOptions"
  ${EndIf}
  Call Log
  Push "metricas"
  Call OptionValue
  Pop $MetricsFolder
  ${If} $MetricsChosen = 1
  ${AndIf} $MetricsFolder == ""
    Push "Métricas: ninguna (/METRICAS= vacío). Opciones: $RunOptions"
    Call Log
  ${ElseIf} $MetricsChosen = 1
    Push "Métricas en $MetricsFolder. Opciones: $RunOptions"
    Call Log
  ${EndIf}
FunctionEnd

; The value that the program takes from $RunOptions for an option; "" and the error flag when it
; is not given. Stack: the option's name -> value.
Function OptionValue
  Exch $0
  Push $1
  Push "option-value $0 $RunOptions"
  Call Ask
  Pop $1
  Pop $0
  ClearErrors
  ${If} $1 != ${YES}
    StrCpy $0 ""
    SetErrors
  ${EndIf}
  Pop $1
  Exch $0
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
; a policy with * would let every site reach the till. Chrome and Edge read their machine policies
; in the 64-bit registry view on 64-bit Windows, where the helper writes them.
Function WriteBrowserPolicies
  Push "origins"
  Call OptionValue
  Pop $0
  ${If} ${Errors}
    StrCpy $0 "*"
  ${EndIf}
  ${If} $0 == "*"
    Push "Cualquier página web puede usar el terminal: no se escriben políticas de Chrome ni de Edge (con * dejarían a cualquier sitio llegar a esta caja)."
  ${ElseIf} $0 == ""
    Push "Ningún origen web que nombrar: no se escriben políticas de Chrome ni de Edge."
  ${Else}
    StrCpy $1 ", en la vista de 64 bits del registro,"
    ; A 64-bit installer knows its Windows as it is built.
    !if ${NSIS_PTR_SIZE} <= 4
      ${IfNot} ${IsWow64}
        StrCpy $1 ""
      ${EndIf}
    !endif
    Push "Políticas de Chrome y Edge$1 para: $0"
  ${EndIf}
  Call Log
  Push $0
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

; The helper comes first: the checks of the command line ask it.
Function .onInit
  SetShellVarContext all
  InitPluginsDir
  File "/oname=$PLUGINSDIR\${HELPER}" "${PAYLOAD}/${HELPER}"
  StrCpy $Helper "$PLUGINSDIR\${HELPER}"
  Call ReadCommandLine
  ${If} $OriginsChosen = 1
    Push $Origins
    Call CheckOrigins
    Pop $0
    ${If} $0 != ""
      Push "/ORIGINS=: $\"$0$\" no es un origen web (esquema://nombre[:puerto], null, o * solo). No se instala nada."
      Call LogRefusal
      MessageBox MB_ICONSTOP|MB_OK "/ORIGINS=: $\"$0$\" no es un origen web (esquema://nombre[:puerto], null, o * solo). No se instala nada." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${ElseIfNot} ${Silent}
    ; The page shows what the installed program serves: without -origins, every page.
    Push "run-options"
    Call Ask
    Pop $0
    Pop $RunOptions
    ${If} $0 == ${NO}
      Push "origins"
      Call OptionValue
      Pop $Origins
      ${If} ${Errors}
        StrCpy $Origins "*"
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The log and any other file of the program live in each user's home folder: they stay.
Section "Uninstall"
  SetShellVarContext all
  StrCpy $Helper "$INSTDIR\${HELPER}"
  Call un.EndRunningProgram
  ; Before the install log goes, so that the log never comes back into a folder that stays.
  Push ""
  Call un.ApplyBrowserPolicies
  Push "$INSTDIR\${LIBRARY}"
  Call un.IsSimulator
  Pop $0
  ${If} $0 = 1
    Delete "$INSTDIR\${LIBRARY}"
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${HELPER}"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$INSTDIR\${INSTALL_LOG}"
  ; A folder that still holds the maker's library stays, with it.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT_NAME}"
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Where the helper kept its record of the browsers' policies, unless the MSI's entries are there too.
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\${PRODUCT_NAME}"
SectionEnd
