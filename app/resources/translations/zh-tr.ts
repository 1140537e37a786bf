<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>CMainFrame</name>
    <message><source>reload</source><translation>重新載入</translation></message>
    <message><source>JS Test</source><translation>JS 測試</translation></message>
    <message><source>mainFrame</source><translation>主視窗</translation></message>
</context>
<context>
    <name>ApiRouter</name>
    <message><source>Open FireWare</source><translation>開啟韌體</translation></message>
    <message><source>Pkg Files(*.*)</source><translation>韌體包(*.*)</translation></message>
</context>
</TS>
