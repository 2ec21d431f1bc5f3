package com.zarnovel.bridge;

import java.lang.reflect.Constructor;
import java.lang.reflect.Executable;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * What the native bridge asks of reflection: a class by its Java name, and the JNI
 * signature of the member a call means, chosen once from the kinds of its arguments.
 *
 * Argument kinds, one character each: Z boolean, I int, J long, F float, D double,
 * S String, A String[], L an object (its class in {@code classes}), N null.
 */
public final class Bridge {
  private Bridge() {}

  public static Class<?> findClass(String name) throws ClassNotFoundException {
    return Class.forName(name, true, Bridge.class.getClassLoader());
  }

  public static String methodSignature(
      Class<?> cls, String name, String kinds, Class<?>[] classes, boolean wantStatic) {
    List<Method> named = new ArrayList<>();
    for (Method m : cls.getMethods())
      if (m.getName().equals(name) && Modifier.isStatic(m.getModifiers()) == wantStatic)
        named.add(m);
    Method best = cheapest(named, kinds, classes);
    if (best == null)
      throw new NoSuchMethodError("no " + (wantStatic ? "static " : "") + "method \"" + name
          + "\" in " + cls.getName() + " takes (" + describe(kinds, classes) + ")");
    return signature(best.getParameterTypes(), best.getReturnType());
  }

  public static String constructorSignature(Class<?> cls, String kinds, Class<?>[] classes) {
    Constructor<?> best = cheapest(Arrays.asList(cls.getConstructors()), kinds, classes);
    if (best == null)
      throw new NoSuchMethodError(
          "no constructor of " + cls.getName() + " takes (" + describe(kinds, classes) + ")");
    return signature(best.getParameterTypes(), void.class);
  }

  // The member that takes these arguments with the least widening, or null.
  private static <E extends Executable> E cheapest(
      List<E> candidates, String kinds, Class<?>[] classes) {
    E best = null;
    int bestCost = Integer.MAX_VALUE;
    for (E e : candidates) {
      int cost = cost(e, kinds, classes);
      if (cost < bestCost) {
        best = e;
        bestCost = cost;
      }
    }
    return best;
  }

  public static String fieldDescriptor(Class<?> cls, String name, boolean wantStatic) {
    try {
      Field f = cls.getField(name);
      if (Modifier.isStatic(f.getModifiers()) == wantStatic)
        return descriptor(f.getType());
    } catch (NoSuchFieldException e) {
      // reported below, worded as the bridge words every missing member
    }
    throw new NoSuchFieldError(
        "no " + (wantStatic ? "static " : "") + "field \"" + name + "\" in " + cls.getName());
  }

  /** Writes a field through reflection, which checks the value against the field's type. */
  public static void setField(Class<?> cls, Object target, String name, Object value)
      throws IllegalAccessException {
    Field f;
    try {
      f = cls.getField(name);
    } catch (NoSuchFieldException e) {
      f = null;
    }
    boolean wantStatic = target == null;
    if (f == null || Modifier.isStatic(f.getModifiers()) != wantStatic)
      throw new NoSuchFieldError(
          "no " + (wantStatic ? "static " : "") + "field \"" + name + "\" in " + cls.getName());
    f.set(target, value);
  }

  /** A proxy for {@code iface} whose calls go to the native handler {@code handle}. */
  public static Object newProxy(Class<?> iface, long handle) {
    if (!iface.isInterface())
      throw new IllegalArgumentException(iface.getName() + " is not an interface");
    return Proxy.newProxyInstance(
        iface.getClassLoader(), new Class<?>[] {iface}, new NativeProxy(handle));
  }

  /** Collects unreachable proxies and runs their releases; false when that took too long. */
  public static boolean collect(long millis) throws InterruptedException {
    return NativeProxy.settle(millis);
  }

  public static String className(Object o) { return o.getClass().getName(); }

  // How well a member takes these arguments: 0 exact, more for each widening; MAX_VALUE not at all.
  private static int cost(Executable e, String kinds, Class<?>[] classes) {
    Class<?>[] params = e.getParameterTypes();
    if (params.length != kinds.length())
      return Integer.MAX_VALUE;
    int total = 0;
    for (int i = 0; i < params.length; i++) {
      int c = cost(params[i], kinds.charAt(i), classes[i]);
      if (c == Integer.MAX_VALUE)
        return c;
      total += c;
    }
    return total;
  }

  private static final String NUMERIC = "IJFD";

  private static int cost(Class<?> p, char kind, Class<?> actual) {
    switch (kind) {
      case 'Z':
        return p == boolean.class ? 0 : Integer.MAX_VALUE;
      case 'I':
      case 'J':
      case 'F':
      case 'D': {
        // Java's widening: int to long, float or double; long to float or double; float to double.
        int from = NUMERIC.indexOf(kind);
        int to = p == int.class ? 0
            : p == long.class   ? 1
            : p == float.class  ? 2
            : p == double.class ? 3
                                : -1;
        return to >= from ? to - from : Integer.MAX_VALUE;
      }
      case 'S':
        return p == String.class ? 0 : p.isAssignableFrom(String.class) ? 1 : Integer.MAX_VALUE;
      case 'A':
        return p == String[].class ? 0 : p.isAssignableFrom(String[].class) ? 1 : Integer.MAX_VALUE;
      case 'L':
        if (!p.isAssignableFrom(actual))
          return Integer.MAX_VALUE;
        return p == actual ? 0 : p == Object.class ? 2 : 1;
      case 'N':
        return p.isPrimitive() ? Integer.MAX_VALUE : 0;
      default:
        return Integer.MAX_VALUE;
    }
  }

  private static String describe(String kinds, Class<?>[] classes) {
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < kinds.length(); i++) {
      if (i > 0)
        out.append(", ");
      switch (kinds.charAt(i)) {
        case 'Z':
          out.append("boolean");
          break;
        case 'I':
          out.append("int");
          break;
        case 'J':
          out.append("long");
          break;
        case 'F':
          out.append("float");
          break;
        case 'D':
          out.append("double");
          break;
        case 'S':
          out.append("String");
          break;
        case 'A':
          out.append("String[]");
          break;
        case 'L':
          out.append(classes[i].getName());
          break;
        default:
          out.append("null");
          break;
      }
    }
    return out.toString();
  }

  private static String signature(Class<?>[] params, Class<?> result) {
    StringBuilder out = new StringBuilder("(");
    for (Class<?> p : params) out.append(descriptor(p));
    return out.append(')').append(descriptor(result)).toString();
  }

  static String descriptor(Class<?> c) {
    if (c.isArray())
      return c.getName().replace('.', '/');
    if (c == void.class)
      return "V";
    if (c == boolean.class)
      return "Z";
    if (c == byte.class)
      return "B";
    if (c == char.class)
      return "C";
    if (c == short.class)
      return "S";
    if (c == int.class)
      return "I";
    if (c == long.class)
      return "J";
    if (c == float.class)
      return "F";
    if (c == double.class)
      return "D";
    return "L" + c.getName().replace('.', '/') + ";";
  }
}
