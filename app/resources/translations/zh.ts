<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CMainFrame</name>
    <message><source>reload</source><translation>重新加载</translation></message>
    <message><source>JS Test</source><translation>JS 测试</translation></message>
    <message><source>mainFrame</source><translation>主窗口</translation></message>
    <message><source>A firmware update is under way and must not be cut short. The program closes once it has ended.</source><translation>固件升级正在进行，不能中断。升级结束后程序将关闭。</translation></message>
    <message><source>An erase of the drive is under way and must not be cut short. The program closes once it has ended.</source><translation>正在擦除磁盘，不能中断。擦除结束后程序将关闭。</translation></message>
    <message><source>Stopping the disk scan before the program closes...</source><translation>正在停止磁盘扫描，随后程序将关闭……</translation></message>
    <message><source>Stopping the backup before the program closes...</source><translation>正在停止备份，随后程序将关闭……</translation></message>
    <message><source>Stopping the automatic backup before the program closes...</source><translation>正在停止自动备份，随后程序将关闭……</translation></message>
    <message><source>Finishing the work in progress before the program closes...</source><translation>正在结束进行中的操作，随后程序将关闭……</translation></message>
</context>
<context>
    <name>ApiRouter</name>
    <message><source>Open FireWare</source><translation>打开固件</translation></message>
    <message><source>Pkg Files(*.*)</source><translation>固件包(*.*)</translation></message>
</context>
</TS>
