package com.zarnovel.sim;

/** Throwables named by class, as the fault switches hold them. */
final class Throwables {
  private Throwables() {}

  static Throwable make(String javaClass, String message) {
    try {
      Class<?> c = Class.forName(javaClass);
      if (Throwable.class.isAssignableFrom(c))
        return (Throwable) c.getConstructor(String.class).newInstance(message);
    } catch (ReflectiveOperationException e) {
      // a class the stand-ins do not have: reported below
    }
    return new RuntimeException(javaClass + ": " + message);
  }

  /** Throws a checked throwable from a method that does not declare it, as Android's do. */
  static void raise(Throwable t) { Throwables.<RuntimeException>raiseAs(t); }

  @SuppressWarnings("unchecked")
  private static <T extends Throwable> void raiseAs(Throwable t) throws T {
    throw(T) t;
  }
}
