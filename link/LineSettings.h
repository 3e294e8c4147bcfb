// The termios settings of the reader link, apart from any device so that
// they can be checked on their own.
#pragma once

#include <string>
#include <termios.h>

// Turns `tio` into raw 8-bit-clean settings (no echo, no line editing, no
// translation, no flow control, CLOCAL|CREAD, VMIN=1 and VTIME=0 so that on
// a non-blocking descriptor an empty queue reads as EAGAIN) with
// the given speed and framing: parity 'N', 'E', 'O', 'M' or 'S' (either case), 5 to 8
// data bits, stopBits 1.0 one stop bit and anything else two (termios has
// no 1.5; see MakeRawTermios in the source). Returns 0, or an errno with
// `failedCall` naming the call that refuses the setting.
int MakeRawTermios(termios& tio, int baudRate, char parity, int dataBits, double stopBits,
                   std::string& failedCall);
