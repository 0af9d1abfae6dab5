# Sourced by the benchmark scripts that make their models with the example generator.
# bench_program_and_generator: with $top the checkout and $build the build folder (relative to
# the checkout unless absolute), sets build, program and generator, or ends the script when the
# program or the generator is not built.
bench_program_and_generator() {
  case "$build" in /*) ;; *) build="$top/$build" ;; esac
  program="$build/bin/vorbix"
  generator="$build/tests/e2e/make_examples"
  for tool in "$program" "$generator"; do
    if [ ! -x "$tool" ]; then
      echo "No $tool: build it first (cmake --build $build --target vorbix make_examples)." >&2
      exit 1
    fi
  done
}
