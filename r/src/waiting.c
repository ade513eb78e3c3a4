/* Native work that may take long runs on a thread of its own while the R
 * thread waits for it and watches for an interrupt: a Ctrl-C sets the
 * work's cancel flag, which the engine reads between chunks.  No R API is
 * called off the R thread. */
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <R.h>
#include <Rinternals.h>

#include "growcalc_r.h"

struct waiting {
    void (*work)(void *);
    void *arg;
    int finished;
    pthread_mutex_t lock;
    pthread_cond_t done;
};

static void *run_on_thread(void *arg)
{
    struct waiting *w = arg;
    w->work(w->arg);
    pthread_mutex_lock(&w->lock);
    w->finished = 1;
    pthread_cond_signal(&w->done);
    pthread_mutex_unlock(&w->lock);
    return NULL;
}

static void check_interrupt(void *unused)
{
    (void)unused;
    R_CheckUserInterrupt();
}

/* TRUE when the user has pressed Ctrl-C; the interrupt is taken here. */
static int interrupted(void)
{
    return R_ToplevelExec(check_interrupt, NULL) == FALSE;
}

void gcr_run_interruptible(void (*work)(void *), void *arg, volatile int *cancel, int own_thread)
{
    struct waiting w;
    w.work = work;
    w.arg = arg;
    w.finished = 0;
    pthread_t worker;
    if (!own_thread || pthread_mutex_init(&w.lock, NULL) != 0) {
        work(arg);
        return;
    }
    if (pthread_cond_init(&w.done, NULL) != 0) {
        pthread_mutex_destroy(&w.lock);
        work(arg);
        return;
    }
    if (pthread_create(&worker, NULL, run_on_thread, &w) != 0) {
        work(arg);            /* no thread to spare: run here, without Ctrl-C */
    } else {
        pthread_mutex_lock(&w.lock);
        while (!w.finished) {
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 50 * 1000 * 1000;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            if (pthread_cond_timedwait(&w.done, &w.lock, &until) == ETIMEDOUT && !w.finished
                && !*cancel) {
                pthread_mutex_unlock(&w.lock);
                if (interrupted()) *cancel = 1;
                pthread_mutex_lock(&w.lock);
            }
        }
        pthread_mutex_unlock(&w.lock);
        pthread_join(worker, NULL);
    }
    pthread_cond_destroy(&w.done);
    pthread_mutex_destroy(&w.lock);
}
