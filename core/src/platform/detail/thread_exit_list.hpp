#pragma once
// Between the portable half of at_thread_exit and its backends: each backend keeps one
// per-thread pointer (the head of the thread's list) and calls run_thread_exit_list(head)
// when a thread with a non-null head ends.

namespace glw {

void* thread_exit_head();
void set_thread_exit_head(void* head);
void run_thread_exit_list(void* head);

}  // namespace glw
