// The measured side of the window benchmarks: the main window (or a bare
// dialog for comparison) in a process of its own, offscreen. Each mode
// prints "key value" lines that the driver reads.
//
//   gui_bench tool startup-window PORT   first paint, then exit
//   gui_bench tool startup-bare          the same for a bare QDialog
//   gui_bench tool stream PORT           accounts for every line of a stream
//   gui_bench tool console ROUNDS        cost per line and memory by console size
//   gui_bench tool idle PORT SECONDS     CPU of an open, silent port
//   gui_bench tool idle-bare SECONDS     the same for a bare QDialog
//   gui_bench tool timeout PORT WAITS    CPU of waits that run out
//   gui_bench tool roundtrip ITERATIONS  window against a pty ping-pong
#pragma once

namespace bench {

// argv[0] is the program, argv[1] "tool", argv[2] the mode.
int RunTool(int argc, char** argv);

}  // namespace bench
