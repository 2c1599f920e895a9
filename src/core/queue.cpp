#include "core/queue.h"

// The program's channel is compiled once here; tests instantiate their own.
template class ProcessingQueue<1>;
