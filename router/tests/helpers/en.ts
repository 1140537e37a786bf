<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ApiRouter</name>
    <message>
        <source>Open FireWare</source>
        <translation>Open Firmware</translation>
    </message>
</context>
</TS>
