// The branch counter for programs of a coverage build that are not fuzzers: counts nothing. The
// fuzzing driver's own definition takes its place in the fuzzers.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
