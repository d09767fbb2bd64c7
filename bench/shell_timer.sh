#!/bin/sh
# What a user would write instead of talkbell: the same talk loop in the
# shell, with date, printf and sleep 1.
printf 'Set time, 1, 2 and 3 in min.\r\nEx. 10,12,15\r\n'
IFS=', ' read -r bell_1 bell_2 bell_3
while :; do
  printf 'Enter to start\r\nPress ctrl+C to abort'
  read -r _ || exit 1
  start=$(date +%s)
  previous=0
  while :; do
    elapsed=$(( $(date +%s) - start ))
    minutes=$(( elapsed / 60 ))
    printf '\rTIME%5d:%2d' "$minutes" "$(( elapsed - minutes * 60 ))"
    if [ "$minutes" -gt "$previous" ]; then
      [ "$minutes" -eq "$bell_1" ] && printf '\a'
      [ "$minutes" -eq "$bell_2" ] && printf '\a' && sleep 1 && printf '\a'
      if [ "$minutes" -eq "$bell_3" ]; then
        printf '\a'; sleep 1; printf '\a'; sleep 1; printf '\a\r\n'
        break
      fi
    fi
    previous=$minutes
    sleep 1
  done
done
