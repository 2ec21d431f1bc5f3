package android.graphics;

import com.zarnovel.sim.Device;

public final class Rect {
  public int left;
  public int top;
  public int right;
  public int bottom;

  public Rect() { Device.throwIfWindowFails("<init>"); }

  public Rect(int left, int top, int right, int bottom) {
    this();
    set(left, top, right, bottom);
  }

  public void set(int left, int top, int right, int bottom) {
    this.left = left;
    this.top = top;
    this.right = right;
    this.bottom = bottom;
  }

  public int height() { return bottom - top; }

  public int width() { return right - left; }
}
