<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CMainFrame</name>
    <message><source>reload</source><translation>reload</translation></message>
    <message><source>JS Test</source><translation>JS Test</translation></message>
    <message><source>mainFrame</source><translation>mainFrame</translation></message>
    <message><source>A firmware update is under way and must not be cut short. The program closes once it has ended.</source><translation>A firmware update is under way and must not be cut short. The program closes once it has ended.</translation></message>
    <message><source>An erase of the drive is under way and must not be cut short. The program closes once it has ended.</source><translation>An erase of the drive is under way and must not be cut short. The program closes once it has ended.</translation></message>
    <message><source>Stopping the disk scan before the program closes...</source><translation>Stopping the disk scan before the program closes...</translation></message>
    <message><source>Stopping the backup before the program closes...</source><translation>Stopping the backup before the program closes...</translation></message>
    <message><source>Stopping the automatic backup before the program closes...</source><translation>Stopping the automatic backup before the program closes...</translation></message>
    <message><source>Finishing the work in progress before the program closes...</source><translation>Finishing the work in progress before the program closes...</translation></message>
</context>
<context>
    <name>ApiRouter</name>
    <message><source>Open FireWare</source><translation>Open Firmware</translation></message>
    <message><source>Pkg Files(*.*)</source><translation>Firmware packages (*.*)</translation></message>
</context>
</TS>
