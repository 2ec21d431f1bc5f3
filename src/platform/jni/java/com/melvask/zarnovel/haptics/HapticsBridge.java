package com.melvask.zarnovel.haptics;

import android.app.Activity;
import com.zarnovel.sim.Haptics;

/** The app's haptics class: initialised with the activity, it plays JSON patterns. */
public final class HapticsBridge {
  private HapticsBridge() {}

  public static void init(Activity activity) {
    Haptics.enter("init");
    if (activity == null)
      throw new NullPointerException("activity");
    Haptics.initialised(true);
  }

  public static boolean hasVibrator() {
    Haptics.enter("hasVibrator");
    return Haptics.vibrator()[0];
  }

  public static boolean hasAmplitudeControl() {
    Haptics.enter("hasAmplitudeControl");
    boolean[] spec = Haptics.vibrator();
    return spec[0] && spec[1];
  }

  public static void play(String patternJson) {
    Haptics.enter("play");
    if (patternJson == null)
      throw new NullPointerException("pattern");
    if (Haptics.vibrator()[0])
      Haptics.played(patternJson);
  }

  public static void cancel() {
    Haptics.enter("cancel");
    Haptics.vibrator();
  }
}
