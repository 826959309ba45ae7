" Vim syntax file for varlok programs (.vl).
"
" A token ends at a blank or a parenthesis, so every word pattern below is
" anchored on those characters rather than on Vim's idea of a keyword: names
" such as `a-b`, `<=` or `x;y` are single tokens in the language. A semicolon
" starts a comment only where a token would begin.

if exists('b:current_syntax')
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

syntax case match

" Where a token begins and where it ends.
let s:begin = '\%(^\|[ \t()]\)\@<='
let s:end = '\%([ \t()]\|$\)\@='

function! s:word(group, words) abort
  " The pattern is delimited by # because `/` is one of the operators.
  execute 'syntax match ' . a:group . ' #' . s:begin . '\%(' . a:words . '\)' . s:end . '#'
endfunction

syntax match varlokError /)/
syntax region varlokList matchgroup=varlokParen start=/(/ end=/)/ contains=TOP transparent

" The three top-level keywords count only right after an opening parenthesis.
syntax match varlokForm /(\@<=\%(def\|let\|enum\)\%([ \t()]\|$\)\@=/ nextgroup=varlokDefName skipwhite skipnl
syntax match varlokDefName /[^ \t()";]\+/ contained

call s:word('varlokNumber', '-\=\d\+')
call s:word('varlokControl', 'if\|while\|do\|new')
call s:word('varlokOperator', '+\|-\|\*\|/\|=\|<\|>\|&\|>>\|<<')
call s:word('varlokAccess', 'set\|setv\|vec')
call s:word('varlokSys', 'sys')

syntax region varlokString start=/"/ end=/"/ contains=NONE
execute 'syntax match varlokComment /' . s:begin . ';.*$/ contains=varlokTodo'
syntax keyword varlokTodo contained TODO FIXME XXX NOTE

highlight default link varlokComment Comment
highlight default link varlokTodo Todo
highlight default link varlokString String
highlight default link varlokNumber Number
highlight default link varlokForm Define
highlight default link varlokDefName Function
highlight default link varlokControl Conditional
highlight default link varlokOperator Operator
highlight default link varlokAccess Statement
highlight default link varlokSys Special
highlight default link varlokParen Delimiter
highlight default link varlokError Error

delfunction s:word
let b:current_syntax = 'varlok'

let &cpo = s:cpo_save
unlet s:cpo_save
