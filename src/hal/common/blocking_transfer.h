#pragma once

#include <libusb.h>

#include <cstdint>

namespace vantrel {

// Transfers submitted and waited for on the calling thread, for exchanges that
// may run while another thread handles the context's events (the streaming
// loop does).
//
// libusb's own synchronous calls mark completion in a plain int that the
// waiting thread can read after it has left every libusb lock, so nothing
// orders the event thread's last use of the transfer before the waiter frees
// it. Here the callback publishes completion through an atomic that the waiter
// reads before it frees the transfer.

// 0 or a negative libusb code; `transferred` receives the bytes moved either way.
int blockingBulkTransfer(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint, uint8_t* data,
                         int length, int* transferred, unsigned int timeoutMs);

// The number of data bytes moved, or a negative libusb code. The direction
// comes from bit 7 of requestType; an IN answer lands in data.
int blockingControlTransfer(libusb_context* context, libusb_device_handle* handle, uint8_t requestType,
                            uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                            unsigned int timeoutMs);

// A string descriptor in the device's first language, each character outside
// ASCII replaced by '?'; the length written (at most size - 1, followed by a
// NUL) or a negative libusb code.
int blockingStringDescriptorAscii(libusb_context* context, libusb_device_handle* handle, uint8_t index,
                                  unsigned char* text, int size);

}  // namespace vantrel
