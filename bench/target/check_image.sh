#!/usr/bin/env bash
# Link check of an image: no undefined symbol, and none of the library
# parts the firmware must never need (heap, stdio printing, C++ exceptions,
# RTTI, thread-safe statics, exit handlers). With --product, also no stand-in
# board service of the measuring image. Prints the size report on success.
# A failing nm fails the check: no symbol list, no pass.
set -euo pipefail
product=0
case "${1:-}" in
  --product) product=1; shift ;;
  --measuring) shift ;;
esac
elf="$1"
nm=arm-none-eabi-nm

undefined="$($nm -u "$elf")"
if [ -n "$undefined" ]; then
  echo "check_image: undefined symbols in $elf:" >&2
  echo "$undefined" >&2
  exit 1
fi

defined="$($nm --defined-only "$elf" | awk '{print $3}')"
forbidden='^(malloc|free|calloc|realloc|_malloc_r|_free_r|_calloc_r|_realloc_r|_sbrk|_sbrk_r|printf|sprintf|snprintf|vprintf|vsprintf|vsnprintf|fprintf|vfprintf|iprintf|siprintf|puts|_printf_r|_vfprintf_r|_svfprintf_r|_vfiprintf_r|_svfiprintf_r|_Znwj|_Znaj|_ZdlPv|_ZdaPv|_ZdlPvj|_ZdaPvj|__cxa_throw|__cxa_allocate_exception|__cxa_begin_catch|__gxx_personality_v0|__cxa_guard_acquire|__cxa_atexit|atexit|exit|_exit|abort|__dynamic_cast)$'
# grep exits 1 when nothing matches: that is the pass.
found="$(grep -E "$forbidden" <<<"$defined")" || [ $? -eq 1 ]
rtti="$(grep -E '^_ZT[IS]' <<<"$defined")" || [ $? -eq 1 ]
if [ -n "$found$rtti" ]; then
  echo "check_image: $elf pulls in what the firmware must not use:" >&2
  printf '%s\n' $found $rtti >&2
  exit 1
fi

if [ "$product" = 1 ]; then
  stand_ins="$(grep -E '^stand_in_' <<<"$defined")" || [ $? -eq 1 ]
  if [ -n "$stand_ins" ]; then
    echo "check_image: the product image $elf holds stand-in board services:" >&2
    printf '%s\n' $stand_ins >&2
    exit 1
  fi
fi

arm-none-eabi-size "$elf"
