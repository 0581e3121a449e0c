call|check|list
-h
demo.echo|odd name: [x]
odd name: [x]
i32|intent|null|s16
i32|intent|null|s16
action=|component=|data=|launchFlags=|type=
