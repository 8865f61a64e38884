; The Windows installer: makensis -DVERSION=X.Y -DSTAGE=DIR -DOUTFILE=FILE -DICON=ICO
; ringside.nsi (scripts/package-windows). STAGE holds the files of the zip's folder, ICO is the
; executables' icon, which the installer and the uninstaller show too. Installs into
; Program Files, adds a Start menu folder and an entry in Windows' list of programs; the
; uninstaller removes exactly what was installed.
; A 64-bit installer for the 64-bit program: it needs no 32-bit layer (nor, under Wine, wine32).
Target amd64-unicode

Name "Ringside ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Ringside"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow
Icon "${ICON}"
UninstallIcon "${ICON}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ringside"

Page directory "" "" refuseWhileRunning
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Windows keeps the file of a running program from being opened for writing: a program of
; $INSTDIR whose file cannot be opened so is running, and installing or uninstalling would
; fail half-way. The user is told, and closes it and retries or gives up (a silent run gives
; up, with exit code 2).
!macro RUNNING_CHECK UN
Function ${UN}fileInUse ; $R0 the file; $R1 becomes 1 when it is in use
    StrCpy $R1 0
    IfFileExists "$R0" 0 done
    ClearErrors
    FileOpen $R2 "$R0" a
    IfErrors 0 close
    StrCpy $R1 1
    Goto done
  close:
    FileClose $R2
  done:
FunctionEnd

Function ${UN}refuseWhileRunning
  check:
    StrCpy $R0 "$INSTDIR\ringside.exe"
    Call ${UN}fileInUse
    StrCmp $R1 1 running
    StrCpy $R0 "$INSTDIR\ringside-replay.exe"
    Call ${UN}fileInUse
    StrCmp $R1 1 running
    StrCpy $R0 "$INSTDIR\ringside-query.exe"
    Call ${UN}fileInUse
    StrCmp $R1 1 running
    Return
  running:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Ringside is running. Close Ringside, then choose Retry." /SD IDCANCEL IDRETRY check
    Abort
FunctionEnd
!macroend
!insertmacro RUNNING_CHECK ""
!insertmacro RUNNING_CHECK "un."

Function .onInit
    SetRegView 64
    Call refuseWhileRunning
FunctionEnd

Section "Ringside"
    SetOutPath "$INSTDIR"
    File "${STAGE}/ringside.exe"
    File "${STAGE}/ringside-query.exe"
    File "${STAGE}/ringside-replay.exe"
    File "${STAGE}/README.txt"
    File "${STAGE}/ringside.ini.example"
    File "${STAGE}/LGPL-3.txt"
    File "${STAGE}/GPL-3.txt"
    File "${STAGE}/zstd-LICENSE.txt"
    File /r "${STAGE}/images"
    File /r "${STAGE}/overlays"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The shortcut starts in the install folder, where the pictures are.
    SetShellVarContext all
    CreateDirectory "$SMPROGRAMS\Ringside"
    SetOutPath "$INSTDIR"
    CreateShortCut "$SMPROGRAMS\Ringside\Ringside.lnk" "$INSTDIR\ringside.exe" "" \
        "$INSTDIR\ringside.exe" 0
    CreateShortCut "$SMPROGRAMS\Ringside\Uninstall Ringside.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Ringside"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Ringside developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ringside.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
    SetRegView 64
    Call un.refuseWhileRunning
FunctionEnd

Section "Uninstall"
    ; Only what the installer put there: a folder the user chose may hold other files.
    Delete "$INSTDIR\ringside.exe"
    Delete "$INSTDIR\ringside-query.exe"
    Delete "$INSTDIR\ringside-replay.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\ringside.ini.example"
    Delete "$INSTDIR\LGPL-3.txt"
    Delete "$INSTDIR\GPL-3.txt"
    Delete "$INSTDIR\zstd-LICENSE.txt"
    RMDir /r "$INSTDIR\images"
    RMDir /r "$INSTDIR\overlays"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    SetShellVarContext all
    Delete "$SMPROGRAMS\Ringside\Ringside.lnk"
    Delete "$SMPROGRAMS\Ringside\Uninstall Ringside.lnk"
    RMDir "$SMPROGRAMS\Ringside"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
