package com.zarnovel.engine;

/** The engine's activity: the running one is in currentActivity. */
public class PlayerActivity extends android.app.Activity {
  public static PlayerActivity currentActivity;
}
