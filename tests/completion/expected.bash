list|check|call|-h|
check|call|
demo.echo|odd\ name:\ \[x\]|
odd\ name:\ \[x\]|
:\ \[x\]|
demo.echo|
i32|s16|null|intent|
|
null|
i32|s16|null|intent|
action=|data=|type=|launchFlags=|component=|
launchFlags=|
|
