// Threads and run loops of the program, in one include:
//   DispatchQueue     main, serial and global queues: async, sync, after, specific keys
//   DispatchGroup     groups: enter/leave, wait with timeout, notify
//   DispatchSemaphore FIFO semaphores, dispatch_once
//   DispatchSource    read, write, timer and data sources on epoll
//   NSRunLoop/NSTimer run loops and their timers
//   NSThread          threads with cancel
//   NSNotificationCenter
//   zk::Clock         the clock behind all of them (virtual time in tests)
#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/NSThread.h"
#include "platform/dispatch/NSTimer.h"
