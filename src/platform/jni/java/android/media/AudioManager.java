package android.media;

import com.zarnovel.sim.Device;

public class AudioManager {
  public static final int MODE_NORMAL = 0;
  public static final int MODE_RINGTONE = 1;
  public static final int MODE_IN_CALL = 2;
  public static final int MODE_IN_COMMUNICATION = 3;
  public static final int STREAM_VOICE_CALL = 0;
  public static final int STREAM_SYSTEM = 1;
  public static final int STREAM_RING = 2;
  public static final int STREAM_MUSIC = 3;
  public static final int STREAM_ALARM = 4;
  public static final int STREAM_NOTIFICATION = 5;

  public int getMode() { return Device.mode(); }

  public void setMode(int mode) { Device.setMode(mode); }

  public boolean isSpeakerphoneOn() { return Device.speakerphoneOn(); }

  public void setSpeakerphoneOn(boolean on) { Device.setSpeakerphoneOn(on); }

  public int getStreamVolume(int streamType) { return Device.streamVolume(streamType); }

  public int getStreamMaxVolume(int streamType) { return Device.streamMaxVolume(streamType); }

  public void setStreamVolume(int streamType, int index, int flags) {
    Device.setStreamVolume(streamType, index);
  }
}
