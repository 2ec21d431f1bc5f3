package com.zarnovel.sim;

import java.util.ArrayList;
import java.util.List;

/** The app's UI thread: runs tasks in order, records what they throw as Android reports it. */
public final class UiThread {
  private UiThread() {}

  private static final List<Runnable> queue = new ArrayList<>();
  private static final List<String> uncaught = new ArrayList<>();
  private static int running;
  private static Thread thread;

  public static synchronized void post(Runnable task) {
    if (thread == null) {
      thread = new Thread(UiThread::loop, "main");
      thread.setDaemon(true);
      thread.start();
    }
    queue.add(task);
    UiThread.class.notifyAll();
  }

  private static void loop() {
    for (;;) {
      Runnable task;
      synchronized (UiThread.class) {
        while (queue.isEmpty()) {
          try {
            UiThread.class.wait();
          } catch (InterruptedException e) {
            return;
          }
        }
        task = queue.remove(0);
        ++running;
      }
      try {
        task.run();
      } catch (RuntimeException | Error e) {
        synchronized (UiThread.class) {
          uncaught.add(e.toString());
        }
      }
      synchronized (UiThread.class) {
        --running;
        UiThread.class.notifyAll();
      }
    }
  }

  static synchronized boolean waitIdle(double seconds) throws InterruptedException {
    long end = System.nanoTime() + (long) (seconds * 1e9);
    while (!queue.isEmpty() || running > 0) {
      long left = end - System.nanoTime();
      if (left <= 0)
        return false;
      UiThread.class.wait(Math.max(1, left / 1_000_000));
    }
    return true;
  }

  static synchronized String[] takeUncaught() {
    String[] out = uncaught.toArray(new String[0]);
    uncaught.clear();
    return out;
  }

  static synchronized void reset() { uncaught.clear(); }
}
