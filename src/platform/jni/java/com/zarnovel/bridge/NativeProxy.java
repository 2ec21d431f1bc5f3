package com.zarnovel.bridge;

import java.lang.ref.Cleaner;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;

/**
 * The invocation handler of every proxy the native side makes. Its calls go to the
 * native handler registered under {@code handle}; the handler is dropped when this
 * object becomes unreachable, so it lives as long as the proxy on either side.
 * A call after the native side is gone throws IllegalStateException in the caller.
 */
final class NativeProxy implements InvocationHandler {
  private static final Cleaner CLEANER = Cleaner.create();
  private final long handle;

  NativeProxy(long handle) {
    this.handle = handle;
    CLEANER.register(this, () -> release(handle));
  }

  /**
   * Collects what nothing reaches any more and waits (up to {@code millis}) until the
   * releases of the proxies collected so far have run.
   */
  static boolean settle(long millis) throws InterruptedException {
    final Object lock = new Object();
    final boolean[] done = {false};
    CLEANER.register(new Object(), () -> {
      synchronized (lock) {
        done[0] = true;
        lock.notifyAll();
  }
});
long end = System.nanoTime() + millis * 1_000_000;
synchronized (lock) {
  while (!done[0]) {
    if (System.nanoTime() > end)
      return false;
    System.gc();
    lock.wait(5);
  }
}
return true;
}

@Override
public Object invoke(Object proxy, Method method, Object[] args) {
  // Object's own methods answer as for any object: a proxy can sit in a set or a log line.
  if (method.getDeclaringClass() == Object.class) {
    switch (method.getName()) {
      case "hashCode":
        return System.identityHashCode(proxy);
      case "equals":
        return proxy == args[0];
      default:
        return proxy.getClass().getInterfaces()[0].getName() + "$NativeProxy@"
            + Integer.toHexString(System.identityHashCode(proxy));
    }
  }
  return invoke(handle, method.getName(), args == null ? new Object[0] : args,
      resultKind(method.getReturnType()));
}

// The kind of value the native handler's answer is turned into: a primitive's letter
// (boxed on the way back), V for void, L for any reference.
private static char resultKind(Class<?> c) {
  String d = Bridge.descriptor(c);
  return d.length() == 1 && "VZIJFD".indexOf(d.charAt(0)) >= 0 ? d.charAt(0) : 'L';
}

private static native Object invoke(long handle, String method, Object[] args, char result);

private static native void release(long handle);
}
