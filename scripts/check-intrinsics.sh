#!/usr/bin/env bash
# Checks that vector intrinsics and inline assembly live only in elements/simd/ (each kernel
# beside the plain reference it must equal bit for bit) and in the run-time libraries of libs/.
# Anywhere else in the tree (the sources, tests, benchmarks and examples) it fails on
#   - an intrinsics header (<immintrin.h>, <emmintrin.h>, <x86intrin.h>, <arm_neon.h>, ...);
#   - an intrinsic or its types and constants (_mm_*, _mm256_*, _mm512_*, _MM_*, __m128d,
#     __m256i, __mmask8, ...) or a vector builtin (__builtin_ia32_*);
#   - inline assembly (asm, __asm__, asm volatile, ...).
# The processor's spin-wait hint, __builtin_ia32_pause, is no vector operation: the spin locks of
# core/ keep it. Comments are not read.
#
#   scripts/check-intrinsics.sh <source dir>
#
# Prints one line per use, file:line and what it is. Exit status 0 without any, 1 with some, 2 for
# a bad command line.
set -euo pipefail
export LC_ALL=C

src=${1:-}
if [[ -z "$src" || ! -d "$src" || $# -ne 1 ]]; then
  echo "usage: $0 <source dir>" >&2
  exit 2
fi
src=${src%/}

header='#[[:space:]]*include[[:space:]]*[<"]([a-z0-9_]*intrin\.h|arm_neon\.h|arm_sve\.h|arm_acle\.h)[>"]'
intrinsic='(^|[^[:alnum:]_])(_mm[0-9]*_[[:alnum:]_]+|_MM_[[:alnum:]_]+|__m(64|128|256|512)[dhi]?|__mmask(8|16|32|64)|__builtin_ia32_[[:alnum:]_]+)([^[:alnum:]_]|$)'
assembly='(^|[^[:alnum:]_])(asm|__asm|__asm__)([[:space:]]+(volatile|__volatile__|goto|inline))*[[:space:]]*\('

# The files to read line by line: those where any line matches at all, found by one grep over
# the whole list (dropping comments only removes text, so no other file can hold a use).
candidates() {
  find "$src" -mindepth 1 \( -name '.*' -o -name 'build' -o -name 'build-*' -o -name asan -o -path "$src/libs" \
                  -o -path "$src/elements/simd" \) -prune -o -type f \
               \( -name '*.h' -o -name '*.hpp' -o -name '*.hh' -o -name '*.inl' -o -name '*.c' \
                  -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \) -print0 | sort -z |
    xargs -0 -r grep -lZE -- "$header|$assembly|$intrinsic" || true
}

uses=0
while IFS= read -r -d '' file; do
  # Line comments dropped (a // inside a string may hide the rest of its line: the check is never
  # stricter than the code).
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    what=""
    if [[ "$text" =~ $header ]]; then
      what="intrinsics header ${BASH_REMATCH[1]}"
    elif [[ "$text" =~ $assembly ]]; then
      what="inline assembly"
    else
      rest=$text
      while [[ "$rest" =~ $intrinsic ]]; do
        name=${BASH_REMATCH[2]}
        rest=${rest#*"$name"}
        [[ "$name" == __builtin_ia32_pause ]] && continue
        what="intrinsic $name"
        break
      done
    fi
    [[ -n "$what" ]] || continue
    echo "${file#"$src"/}:$line: $what outside elements/simd/"
    uses=$((uses + 1))
  done < <(sed -E 's://.*$::' "$file" | grep -nE "$header|$assembly|$intrinsic" || true)
done < <(candidates)

if ((uses > 0)); then
  echo "$uses use(s) of intrinsics or inline assembly outside elements/simd/ and libs/" >&2
  exit 1
fi
echo "no intrinsics or inline assembly outside elements/simd/ and libs/"
