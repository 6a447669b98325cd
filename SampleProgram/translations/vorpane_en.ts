<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>AboutDlg</name>
    <message>
        <source>Vorpaneのﾊﾞｰｼﾞｮﾝ情報</source>
        <translation>About Vorpane</translation>
    </message>
    <message>
        <source>Vorpane Version 1.0</source>
        <translation>Vorpane Version 1.0</translation>
    </message>
    <message>
        <source>PELMOR-Q8 サンプルプログラム</source>
        <translation>PELMOR-Q8 Sample Program</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>DevForm</name>
    <message>
        <source>整数を入力してください。</source>
        <translation>Please enter an integer.</translation>
    </message>
    <message>
        <source>%1 から %2 までの整数を入力してください。</source>
        <translation>Please enter an integer from %1 to %2.</translation>
    </message>
    <message>
        <source>数字を入力してください。</source>
        <translation>Please enter a number.</translation>
    </message>
    <message>
        <source>%1 から %2 までの数字を入力してください。</source>
        <translation>Please enter a number from %1 to %2.</translation>
    </message>
    <message>
        <source>%1 行を保存しました。</source>
        <translation>Lines saved: %1.</translation>
    </message>
    <message>
        <source>記録用のメモリ (8 MiB) を確保できませんでした。</source>
        <translation>Could not allocate the memory for recording (8 MiB).</translation>
    </message>
    <message>
        <source>ファイルを作成できませんでした。</source>
        <translation>Could not create the file.</translation>
    </message>
    <message>
        <source>ファイルに書き込めませんでした。記録を終了します。</source>
        <translation>Could not write to the file. The recording is stopped.</translation>
    </message>
    <message>
        <source>ファイルに書き込めませんでした。</source>
        <translation>Could not write to the file.</translation>
    </message>
    <message>
        <source>デバイスが取り外されたため、記録を終了しました。</source>
        <translation>The recording ended because the device was removed.</translation>
    </message>
    <message>
        <source>バッファが一杯になったため、記録を終了しました。</source>
        <translation>The recording ended because the buffer was full.</translation>
    </message>
    <message>
        <source>データ並びエラーのため、記録を終了しました。</source>
        <translation>The recording ended because of a data sequence error.</translation>
    </message>
    <message>
        <source>USB通信エラーまたはFIFOオーバーランのため、記録を終了しました。</source>
        <translation>The recording ended because of a USB communication error or a FIFO overrun.</translation>
    </message>
    <message>
        <source>正常に終了しました</source>
        <translation>Completed successfully</translation>
    </message>
    <message>
        <source>ドライバが初期化されていません</source>
        <translation>The driver is not initialized</translation>
    </message>
    <message>
        <source>デバイスが見つかりませんでした</source>
        <translation>The device was not found</translation>
    </message>
    <message>
        <source>パラメータエラー</source>
        <translation>Parameter error</translation>
    </message>
    <message>
        <source>USB通信エラー</source>
        <translation>USB communication error</translation>
    </message>
    <message>
        <source>連続取込動作中です</source>
        <translation>Continuous acquisition is running</translation>
    </message>
    <message>
        <source>開始されていません</source>
        <translation>Not started</translation>
    </message>
    <message>
        <source>メモリオーバーフロー</source>
        <translation>Memory overflow</translation>
    </message>
    <message>
        <source>データ並びエラー</source>
        <translation>Data sequence error</translation>
    </message>
    <message>
        <source>不明なエラーです</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>リターンエラー</source>
        <translation>Return Error</translation>
    </message>
    <message>
        <source>外部クロック入力</source>
        <translation>external clock input</translation>
    </message>
    <message>
        <source>CLOCK は、Clock Out で D1 からクロックを出力している間の表示です。</source>
        <translation>CLOCK shows that D1 is putting out the clock started with Clock Out.</translation>
    </message>
    <message>
        <source>クロックを出力するには、周期を Request に入力して Clock Out を押してください。</source>
        <translation>To put out a clock, enter its period in Request and press Clock Out.</translation>
    </message>
    <message>
        <source>記録は開始していません。</source>
        <translation>The recording was not started.</translation>
    </message>
    <message>
        <source>Signal Up: Trigger Level − Hysterisys は -2.5 V 以上にしてください。</source>
        <translation>Signal Up: Trigger Level − Hysteresis must be -2.5 V or more.</translation>
    </message>
    <message>
        <source>Signal Down: Trigger Level + Hysterisys は 2.5 V 以下にしてください。</source>
        <translation>Signal Down: Trigger Level + Hysteresis must be 2.5 V or less.</translation>
    </message>
    <message>
        <source>%1: Trigger Level は -2.5 … 0 V にしてください。</source>
        <translation>%1: Trigger Level must be -2.5 … 0 V.</translation>
    </message>
    <message>
        <source>Trigger Ch. は記録するチャンネル (Ch. Select) から選んでください。</source>
        <translation>Trigger Ch. must be one of the recorded channels (Ch. Select).</translation>
    </message>
    <message>
        <source>FIFOオーバーランのため、記録を終了しました。</source>
        <translation>The recording ended because the unit&apos;s FIFO overran.</translation>
    </message>
    <message>
        <source>USB通信エラーのため、記録を終了しました。</source>
        <translation>The recording ended because of a USB communication error.</translation>
    </message>
    <message>
        <source>製造番号 %1</source>
        <translation>serial %1</translation>
    </message>
    <message>
        <source>(ID重複)</source>
        <translation>(duplicate ID)</translation>
    </message>
</context>
<context>
    <name>DevFormWindow</name>
    <message>
        <source>ダイアログ</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>DIO</source>
        <translation>DIO</translation>
    </message>
    <message>
        <source>D0</source>
        <translation>D0</translation>
    </message>
    <message>
        <source>INPUT</source>
        <translation>INPUT</translation>
    </message>
    <message>
        <source>LOW</source>
        <translation>LOW</translation>
    </message>
    <message>
        <source>HIGH</source>
        <translation>HIGH</translation>
    </message>
    <message>
        <source>D1</source>
        <translation>D1</translation>
    </message>
    <message>
        <source>CLOCK</source>
        <translation>CLOCK</translation>
    </message>
    <message>
        <source>Clock Output</source>
        <translation>Clock Output</translation>
    </message>
    <message>
        <source>Clock Out</source>
        <translation>Clock Out</translation>
    </message>
    <message>
        <source>Request</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>nS</source>
        <translation>ns</translation>
    </message>
    <message>
        <source>Actual</source>
        <translation>Actual</translation>
    </message>
    <message>
        <source>AD Sample</source>
        <translation>AD Sample</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Convert</translation>
    </message>
    <message>
        <source>CH1</source>
        <translation>CH1</translation>
    </message>
    <message>
        <source>[V]</source>
        <translation>[V]</translation>
    </message>
    <message>
        <source>CH2</source>
        <translation>CH2</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>Trigger Type</source>
        <translation>Trigger Type</translation>
    </message>
    <message>
        <source>Soft</source>
        <translation>Soft</translation>
    </message>
    <message>
        <source>Ext UpEdge</source>
        <translation>Ext UpEdge</translation>
    </message>
    <message>
        <source>Ext DownEdge</source>
        <translation>Ext DownEdge</translation>
    </message>
    <message>
        <source>Ext Edge</source>
        <translation>Ext Edge</translation>
    </message>
    <message>
        <source>Signal Up</source>
        <translation>Signal Up</translation>
    </message>
    <message>
        <source>Signal Down</source>
        <translation>Signal Down</translation>
    </message>
    <message>
        <source>Signal Upper</source>
        <translation>Signal Upper</translation>
    </message>
    <message>
        <source>Signal Downer</source>
        <translation>Signal Downer</translation>
    </message>
    <message>
        <source>Signal Inside</source>
        <translation>Signal Inside</translation>
    </message>
    <message>
        <source>Signal Outside</source>
        <translation>Signal Outside</translation>
    </message>
    <message>
        <source>Trigger Ch.</source>
        <translation>Trigger Ch.</translation>
    </message>
    <message>
        <source>Ch1</source>
        <translation>Ch1</translation>
    </message>
    <message>
        <source>Ch2</source>
        <translation>Ch2</translation>
    </message>
    <message>
        <source>Trigger Level</source>
        <translation>Trigger Level</translation>
    </message>
    <message>
        <source>Hysterisys</source>
        <translation>Hysteresis</translation>
    </message>
    <message>
        <source>[mV]</source>
        <translation>[mV]</translation>
    </message>
    <message>
        <source>Pre Trigger Len.</source>
        <translation>Pre Trigger Len.</translation>
    </message>
    <message>
        <source>max(1,048,576)</source>
        <translation>max(1,048,576)</translation>
    </message>
    <message>
        <source>Ch. Select</source>
        <translation>Ch. Select</translation>
    </message>
    <message>
        <source>Clock</source>
        <translation>Clock</translation>
    </message>
    <message>
        <source>External</source>
        <translation>External</translation>
    </message>
    <message>
        <source>Internal</source>
        <translation>Internal</translation>
    </message>
    <message>
        <source>Static</source>
        <translation>Static</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Soft Trigger</source>
        <translation>Soft Trigger</translation>
    </message>
</context>
<context>
    <name>DialogService</name>
    <message>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>いいえ(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
</context>
<context>
    <name>VorpaneApp</name>
    <message>
        <source>Vorpane はすでに起動しています。
同じユニットを使う Vorpane は一度に一つだけ起動できます。</source>
        <translation>Vorpane is already running.
Only one Vorpane at a time can use the same units.</translation>
    </message>
</context>
<context>
    <name>VorpaneDlg</name>
    <message>
        <source>PELMOR-Q8サンプルプログラム</source>
        <translation>PELMOR-Q8 Sample Program</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>ユニット</source>
        <translation>Units</translation>
    </message>
    <message>
        <source>ダブルクリックでパネルを前面に表示</source>
        <translation>Double-click to bring the panel to the front</translation>
    </message>
    <message>
        <source>パネルを表示</source>
        <translation>Show Panel</translation>
    </message>
</context>
<context>
    <name>vorpane::DevFormWindow</name>
    <message>
        <source>%1 は記録中です。
記録を終了してパネルを閉じますか?</source>
        <translation>%1 is recording.
End the recording and close the panel?</translation>
    </message>
</context>
<context>
    <name>vorpane::VorpaneDlg</name>
    <message>
        <source>Vorpane のﾊﾞｰｼﾞｮﾝ情報(&amp;A)...</source>
        <translation>&amp;About Vorpane...</translation>
    </message>
    <message>
        <source>ID = %1  取り外されました</source>
        <translation>ID = %1  removed</translation>
    </message>
    <message>
        <source>記録中  %1 行</source>
        <translation>recording  %1 lines</translation>
    </message>
    <message>
        <source>待機中</source>
        <translation>idle</translation>
    </message>
    <message>
        <source>  (閉じています)</source>
        <translation>  (closed)</translation>
    </message>
    <message>
        <source>ID = %1  %2</source>
        <translation>ID = %1  %2</translation>
    </message>
    <message>
        <source>次のパネルが記録中です。
%1

記録を終了してプログラムを終了しますか?</source>
        <translation>These panels are recording:
%1

End the recordings and exit the program?</translation>
    </message>
</context>
<context>
    <name>vorpane::WaveformPlot</name>
    <message>
        <source>Wheel: zoom   drag: zoom to the box   right drag: pan   double click: whole</source>
        <translation>Wheel: zoom   drag: zoom to the box   right drag: pan   double click: whole</translation>
    </message>
    <message>
        <source>time</source>
        <translation>time</translation>
    </message>
    <message>
        <source>samples (external clock)</source>
        <translation>samples (external clock)</translation>
    </message>
    <message>
        <source>ライブ: 単発変換 (約 4 点/秒) — 記録ではありません</source>
        <translation>Live: single conversions (about 4 points/s) — not recorded</translation>
    </message>
    <message>
        <source>記録はまだありません — パネルの Start で始まります</source>
        <translation>No recording yet — press Start on the panel to begin</translation>
    </message>
    <message>
        <source>記録中 %1 点</source>
        <translation>Recording: %1 points</translation>
    </message>
    <message>
        <source>記録 %1 点 (停止)</source>
        <translation>Recorded: %1 points (stopped)</translation>
    </message>
    <message>
        <source>  直近 %1 秒</source>
        <translation>  last %1 s</translation>
    </message>
    <message>
        <source>  (単一サンプルをファイルから読めません: %1 点ごとの最小/最大)</source>
        <translation>  (single samples cannot be read from the file: min/max of every %1 points)</translation>
    </message>
    <message>
        <source>ライブ表示 (単発変換)</source>
        <translation>Live view (single conversions)</translation>
    </message>
    <message>
        <source>   カーソル %1 V</source>
        <translation>   cursor %1 V</translation>
    </message>
    <message>
        <source>表示 %1 … %2</source>
        <translation>Showing %1 … %2</translation>
    </message>
    <message>
        <source>   カーソル t = %1  %2 V</source>
        <translation>   cursor t = %1  %2 V</translation>
    </message>
    <message>
        <source>   #%1</source>
        <translation>   #%1</translation>
    </message>
</context>
<context>
    <name>vorpane::WaveformWindow</name>
    <message>
        <source>ライブ (単発変換)</source>
        <translation>Live (single conversions)</translation>
    </message>
    <message>
        <source>全体</source>
        <translation>Whole</translation>
    </message>
    <message>
        <source>Whole recording (the last seconds while recording)</source>
        <translation>Whole recording (the last seconds while recording)</translation>
    </message>
    <message>
        <source>Live view from single conversions, about 4 points/s, while no recording runs; not recorded</source>
        <translation>Live view from single conversions, about 4 points/s, while no recording runs; not recorded</translation>
    </message>
    <message>
        <source>波形</source>
        <translation>Waveform</translation>
    </message>
    <message>
        <source>波形を表示</source>
        <translation>Show Waveform</translation>
    </message>
    <message>
        <source>ID = %1  波形</source>
        <translation>ID = %1  Waveform</translation>
    </message>
    <message>
        <source>単発変換が失敗しました (結果 %1)。ライブ表示を止めました。</source>
        <translation>A single conversion failed (result %1). The live view was stopped.</translation>
    </message>
</context>
</TS>
