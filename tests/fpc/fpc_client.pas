{ A ward client written in Free Pascal, as the tests run it: loads a data
  packet into a TBufDataset (examples/fpc/orielpacket.pas), changes it and
  saves it with TBufDataset's own XML writer.

    fpc_client load IN OUT            load, save unchanged
    fpc_client nested IN FIELD OUT    the rows of nested field FIELD, loaded and saved
    fpc_client change IN OUT OP...    load, apply each OP, save
      edit|KEY=VALUE|FIELD=VALUE...   the row whose KEY reads VALUE
      append|FIELD=VALUE...
      delete|KEY=VALUE
    A value "~" is null. Errors go to standard error with exit code 1. }
program fpc_client;

{$mode objfpc}{$H+}

uses
  cwstring, Classes, SysUtils, DB, BufDataset, orielpacket;

function ReadText(const AFile: string): string;
var
  S: TStringStream;
begin
  S := TStringStream.Create('');
  try
    S.LoadFromFile(AFile);
    Result := S.DataString;
  finally
    S.Free;
  end;
end;

procedure WriteText(const AFile, AText: string);
var
  S: TStringStream;
begin
  S := TStringStream.Create(AText);
  try
    S.SaveToFile(AFile);
  finally
    S.Free;
  end;
end;

procedure Assign(ADataSet: TBufDataset; const APair: string);
var
  P: integer;
  F: TField;
begin
  P := Pos('=', APair);
  F := ADataSet.FieldByName(Copy(APair, 1, P - 1));
  if Copy(APair, P + 1, MaxInt) = '~' then
    F.Clear
  else
    F.AsString := Copy(APair, P + 1, MaxInt);
end;

procedure Locate(ADataSet: TBufDataset; const APair: string);
var
  P: integer;
begin
  P := Pos('=', APair);
  ADataSet.First;
  while not ADataSet.EOF do
  begin
    if ADataSet.FieldByName(Copy(APair, 1, P - 1)).AsString = Copy(APair, P + 1, MaxInt) then
      exit;
    ADataSet.Next;
  end;
  raise EDatabaseError.Create('no row where ' + APair);
end;

procedure Apply(ADataSet: TBufDataset; const AOp: string);
var
  Parts: TStringList;
  i: integer;
begin
  Parts := TStringList.Create;
  try
    Parts.Delimiter := '|';
    Parts.StrictDelimiter := True;
    Parts.DelimitedText := AOp;
    if Parts[0] = 'edit' then
    begin
      Locate(ADataSet, Parts[1]);
      ADataSet.Edit;
      for i := 2 to Parts.Count - 1 do
        Assign(ADataSet, Parts[i]);
      ADataSet.Post;
    end
    else if Parts[0] = 'append' then
    begin
      ADataSet.Append;
      for i := 1 to Parts.Count - 1 do
        Assign(ADataSet, Parts[i]);
      ADataSet.Post;
    end
    else if Parts[0] = 'delete' then
    begin
      Locate(ADataSet, Parts[1]);
      ADataSet.Delete;
    end
    else
      raise EDatabaseError.Create('unknown operation ' + AOp);
  finally
    Parts.Free;
  end;
end;

var
  Data: TBufDataset;
  i: integer;
begin
  UseIsoFormats;
  Data := TBufDataset.Create(nil);
  try
    try
      if ParamStr(1) = 'nested' then
      begin
        LoadPacket(Data, NestedRowsPacket(ReadText(ParamStr(2)), ParamStr(3)));
        WriteText(ParamStr(4), SavePacket(Data));
      end
      else
      begin
        LoadPacket(Data, ReadText(ParamStr(2)));
        if ParamStr(1) = 'change' then
          for i := 4 to ParamCount do
            Apply(Data, ParamStr(i));
        WriteText(ParamStr(3), SavePacket(Data));
      end;
    except
      on E: Exception do
      begin
        WriteLn(StdErr, E.ClassName, ': ', E.Message);
        Halt(1);
      end;
    end;
  finally
    Data.Free;
  end;
end.
