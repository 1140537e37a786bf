<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>CMainFrame</name>
    <message><source>reload</source><translation>重新載入</translation></message>
    <message><source>JS Test</source><translation>JS 測試</translation></message>
    <message><source>mainFrame</source><translation>主視窗</translation></message>
    <message><source>A firmware update is under way and must not be cut short. The program closes once it has ended.</source><translation>韌體升級正在進行，不能中斷。升級結束後程式將關閉。</translation></message>
    <message><source>An erase of the drive is under way and must not be cut short. The program closes once it has ended.</source><translation>正在清除磁碟，不能中斷。清除結束後程式將關閉。</translation></message>
    <message><source>Stopping the disk scan before the program closes...</source><translation>正在停止磁碟掃描，隨後程式將關閉……</translation></message>
    <message><source>Stopping the backup before the program closes...</source><translation>正在停止備份，隨後程式將關閉……</translation></message>
    <message><source>Stopping the automatic backup before the program closes...</source><translation>正在停止自動備份，隨後程式將關閉……</translation></message>
    <message><source>Finishing the work in progress before the program closes...</source><translation>正在結束進行中的操作，隨後程式將關閉……</translation></message>
</context>
<context>
    <name>ApiRouter</name>
    <message><source>Open FireWare</source><translation>開啟韌體</translation></message>
    <message><source>Pkg Files(*.*)</source><translation>韌體包(*.*)</translation></message>
</context>
</TS>
