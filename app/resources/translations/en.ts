<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CMainFrame</name>
    <message><source>reload</source><translation>reload</translation></message>
    <message><source>JS Test</source><translation>JS Test</translation></message>
    <message><source>mainFrame</source><translation>mainFrame</translation></message>
</context>
<context>
    <name>ApiRouter</name>
    <message><source>Open FireWare</source><translation>Open Firmware</translation></message>
    <message><source>Pkg Files(*.*)</source><translation>Firmware packages (*.*)</translation></message>
</context>
</TS>
