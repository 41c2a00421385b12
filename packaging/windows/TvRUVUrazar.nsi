; The Windows installer: puts the program folder that scripts/package-windows
; laid out under Program Files (32-bit), writes an uninstaller and the entry
; of Add/Remove Programs, and registers the server as the Windows service
; "TvRUVUrazar" (the section "Windows service", chosen unless /NOSERVICE is
; given), which it starts. Settings files already there are kept; /PORT=N
; sets the server's port in TvRUVUrazar.conf. The uninstaller stops and
; removes the service and the installed files, settings included; what the
; server made there (the log, the seal store) stays.
;
;   makensis -DVERSION=0.1.0 -DPROGRAM_FOLDER=DIR -DFILE_LIST=NSH -DOUTPUT_FILE=EXE TvRUVUrazar.nsi
;
; FILE_LIST is an include with the uninstaller's Delete and RMDir lines for
; the files and folders of PROGRAM_FOLDER (written by scripts/package-windows).
; Silent use: installer.exe /S [/NOSERVICE] [/PORT=N] [/D=FOLDER] (/D last),
; uninstall.exe /S.

!ifndef VERSION | PROGRAM_FOLDER | FILE_LIST | OUTPUT_FILE
  !error "VERSION, PROGRAM_FOLDER, FILE_LIST and OUTPUT_FILE must be defined"
!endif

Unicode true
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "TextFunc.nsh"

!define SERVICE "TvRUVUrazar"
!define PROVIDER_SETTINGS "plugins\sealV4\SoftSeal\plugin.ini"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TvRUVUrazar"
; The service's settings, for sc create and sc config: its command (the port
; comes from TvRUVUrazar.conf, the log goes to the program folder), its start
; with the system, its name in the list of services. It runs as LocalSystem,
; sc's default, which may write the log and the seal store there.
!define SERVICE_SETTINGS 'binPath= "\"$INSTDIR\TvRUVUrazar.exe\" --service" start= auto DisplayName= "TvRUVUrazar seal server"'

Name "TvRUVUrazar ${VERSION}"
OutFile "${OUTPUT_FILE}"
InstallDir "$PROGRAMFILES\TvRUVUrazar"
; A new version goes where the last one is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Var port
Var new_provider_settings

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs a command, its output into the details; leaves its exit code in $0.
!macro Run command
  nsExec::ExecToLog '${command}'
  Pop $0
!macroend

; A running service holds its files, and a stop is asked for, not waited
; for, by sc: net stop waits until the service has stopped.
!macro StopService
  !insertmacro Run '"$SYSDIR\net.exe" stop ${SERVICE}'
!macroend

Section "TvRUVUrazar server" sec_program
  SectionIn RO
  !insertmacro StopService
  SetOutPath "$INSTDIR"
  File /r /x TvRUVUrazar.conf /x plugin.ini "${PROGRAM_FOLDER}\*"
  ; The settings of an earlier installation stay as they are.
  ${If} ${FileExists} "$INSTDIR\${PROVIDER_SETTINGS}"
    StrCpy $new_provider_settings ""
  ${Else}
    StrCpy $new_provider_settings "yes"
  ${EndIf}
  SetOverwrite off
  File /r "${PROGRAM_FOLDER}\TvRUVUrazar.conf" "${PROGRAM_FOLDER}\plugin.ini"
  SetOverwrite on
  ; The reference provider serves as many calls at once as the machine has
  ; cores, at most 16: a new plugin.ini gets this machine's count in place
  ; of the 1 it ships with (what it keeps when Windows names no count).
  ${If} $new_provider_settings != ""
    ReadEnvStr $1 NUMBER_OF_PROCESSORS
    IntOp $1 $1 + 0
    ${If} $1 > 16
      StrCpy $1 16
    ${EndIf}
    ${If} $1 > 1
      ${ConfigWrite} "$INSTDIR\${PROVIDER_SETTINGS}" "ParallelCalls=" "$1" $0
    ${EndIf}
  ${EndIf}
  ; The empty folder for providers of the older generations.
  CreateDirectory "$INSTDIR\plugins\seal"
  ${If} $port != ""
    ${ConfigWrite} "$INSTDIR\TvRUVUrazar.conf" "Port=" "$port" $0
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TvRUVUrazar"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "TvRUVUrazar developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TvRUVUrazar.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Windows service (starts with the system)" sec_service
  ; An earlier installation's service is kept, its command set to this
  ; folder; else (no service yet, or an sc without config, as Wine's) it is
  ; made anew.
  !insertmacro Run '"$SYSDIR\sc.exe" config ${SERVICE} ${SERVICE_SETTINGS}'
  ${If} $0 != 0
    !insertmacro Run '"$SYSDIR\sc.exe" delete ${SERVICE}'
    !insertmacro Run '"$SYSDIR\sc.exe" create ${SERVICE} ${SERVICE_SETTINGS}'
  ${EndIf}
  ${If} $0 != 0
    Abort "The service ${SERVICE} could not be registered (sc: $0)."
  ${EndIf}
  !insertmacro Run '"$SYSDIR\sc.exe" description ${SERVICE} "Serves the installed seal providers over XML-RPC on the loopback interface."'
  !insertmacro Run '"$SYSDIR\net.exe" start ${SERVICE}'
  ${If} $0 != 0
    DetailPrint "The service ${SERVICE} is registered but did not start (net start: $0)."
  ${EndIf}
SectionEnd

; Without the service section, a service of an earlier installation goes.
Section "-no service unless chosen"
  ${IfNot} ${SectionIsSelected} ${sec_service}
    !insertmacro Run '"$SYSDIR\sc.exe" delete ${SERVICE}'
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOSERVICE" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${sec_service}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/PORT=" $port
FunctionEnd

Section "Uninstall"
  !insertmacro StopService
  !insertmacro Run '"$SYSDIR\sc.exe" delete ${SERVICE}'
  !include "${FILE_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
