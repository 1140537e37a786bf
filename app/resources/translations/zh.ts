<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CMainFrame</name>
    <message><source>reload</source><translation>重新加载</translation></message>
    <message><source>JS Test</source><translation>JS 测试</translation></message>
    <message><source>mainFrame</source><translation>主窗口</translation></message>
</context>
<context>
    <name>ApiRouter</name>
    <message><source>Open FireWare</source><translation>打开固件</translation></message>
    <message><source>Pkg Files(*.*)</source><translation>固件包(*.*)</translation></message>
</context>
</TS>
